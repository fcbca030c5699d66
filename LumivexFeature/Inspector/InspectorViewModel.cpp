/*
 * Keeps a private copy of a window's media state and turns it into the values and texts the
 * inspector shows. A change signal queues one copy on the executor; that copy updates the mirrors,
 * emits the change signals, and then starts a read of the holder's analysis state. File attributes
 * and analysis state are read in the background and posted back, where they are stored only if the
 * model still lives and still shows the same item. The getters work from the mirrors: they ask the
 * holder first, then in many cases the FFmpeg description or the URL, and end in a placeholder
 * such as "-", 0 or no value.
 */
#include "LumivexFeature/Inspector/InspectorViewModel.h"

#include <QThreadPool>

#include <algorithm>
#include <cmath>

#include "LumivexFeature/Engine/FFmpegSupport/FFmpegStartTimecode.h"
#include "LumivexFeature/Inspector/InspectorFormatting.h"
#include "LumivexFeature/Models/States/MediaState.h"
#include "QVRMediaHolder/Core/CoreNormalized/MediaDescriptorCoreNormalized.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "QVRMediaHolder/Services/FileResourceValues.h"

namespace LumivexFeature {

using QVRMediaHolder::CoreKey;
using QVRMediaHolder::CoreValue;

// The shared cell self_ is filled in the initializer list because the first copy in the body may
// already start a file read, and that read captures the cell.
InspectorViewModel::InspectorViewModel(QObject* appState, MediaState* media, platform::Executor& executor,
                                       platform::Executor* background, QObject* parent)
    : QObject(parent)
    , appState_(appState)
    , media_(media)
    , executor_(executor)
    , background_(background)
    , self_(std::make_shared<InspectorViewModel*>(this))
    , expandedSections_(allInspectorSections.begin(), allInspectorSections.end())
{
    // The setters emit signals during this first copy, but nobody can be connected yet, so views
    // read the getters once after construction instead of waiting for changed().
    copyMediaState();
    if (media) {
        // Opening a file sets several of these in one step; the copy runs
        // once afterwards and sees the whole transition.
        for (auto signal : {&MediaState::currentHolderChanged, &MediaState::ffmpegMediaInfoChanged,
                            &MediaState::currentURLChanged, &MediaState::isUsingFFmpegChanged}) {
            connect(media, signal, this, &InspectorViewModel::mediaStateChanged);
        }
        // The copy is queued, so it runs after the object is gone. The QPointer is null by then,
        // and copyMediaState() empties the mirrors.
        connect(media, &QObject::destroyed, this, &InspectorViewModel::mediaStateChanged);
    }
    if (appState) {
        // The end of the window state blanks the inspector as well, even if the media state
        // outlives it, because copyMediaState() needs both.
        connect(appState, &QObject::destroyed, this, &InspectorViewModel::mediaStateChanged);
    }
}

// Nulling the cell tells a task that still holds a shared reference to it that the model is gone.
// That is why the posted tasks test the pointer as well as the weak lock.
InspectorViewModel::~InspectorViewModel()
{
    *self_ = nullptr;
}

// The work may run on another thread and outlast the model, so callers hand in copies and a weak
// reference to self_, not `this`. Whatever touches members has to be posted back through
// executor_.
void InspectorViewModel::runInBackground(std::function<void()> work)
{
    if (background_) {
        background_->post(std::move(work));
    } else {
        QThreadPool::globalInstance()->start(std::move(work));
    }
}

// Merges a burst of signals into one copy. If opening a file fires all four signals, the first
// sets copyPending_ and posts the task, the other three return early, and the task then reads the
// final values.
void InspectorViewModel::mediaStateChanged()
{
    if (copyPending_) {
        return;
    }
    copyPending_ = true;
    std::weak_ptr<InspectorViewModel*> weak = self_;
    // The task holds the cell weakly, so a queued copy does not prolong the cell's life and does
    // nothing once the model is destroyed.
    executor_.post([weak] {
        auto self = weak.lock();
        if (!self || *self == nullptr) {
            return;
        }
        InspectorViewModel* model = *self;
        // Cleared before the copy, so that a change signalled while the copy runs queues another
        // one and is not swallowed by the early return.
        model->copyPending_ = false;
        model->copyMediaState();
        // Has to follow the copy, since it reads the analysis state of whatever currentHolder_ now
        // holds. It runs even when the copy found no difference.
        model->refreshAnalysisState();
    });
}

// Takes over all four values and then emits changed() at most once. The individual signals fire
// from inside the setters, when later mirrors may still hold old values, so a listener that
// combines several mirrors should use changed().
void InspectorViewModel::copyMediaState()
{
    // If either object is gone, each mirror is set to its empty value, which leaves the inspector
    // without media.
    const bool alive = appState_ && media_;
    // Compares the pointers, which is stricter than setCurrentHolder(): a new holder object that
    // equals the old one triggers changed() but not currentHolderChanged().
    const bool changedHolder = [&] {
        const Holder before = currentHolder_;
        setCurrentHolder(alive ? media_->currentHolder() : nullptr);
        return before != currentHolder_;
    }();
    // The old values are saved before the setters run, because the setters overwrite them and do
    // not report whether anything changed.
    const auto infoBefore = ffmpegMediaInfo_;
    const auto urlBefore = currentURL_;
    const bool ffmpegBefore = isUsingFFmpeg_;
    setFFmpegMediaInfo(alive ? media_->ffmpegMediaInfo() : std::nullopt);
    setCurrentURL(alive ? media_->currentURL() : std::nullopt);
    setIsUsingFFmpeg(alive ? media_->isUsingFFmpeg() : false);
    if (changedHolder || infoBefore.has_value() != ffmpegMediaInfo_.has_value() || !(infoBefore == ffmpegMediaInfo_)
        || urlBefore != currentURL_ || ffmpegBefore != isUsingFFmpeg_) {
        Q_EMIT changed();
    }
}

// Two holders count as the same if they are one object or compare equal by value. Two nulls match
// through the pointer test, and a null against a holder is a change. The mirror is replaced even
// when equal, so it refers to the media state's present object.
void InspectorViewModel::setCurrentHolder(Holder holder)
{
    const bool same = (holder == currentHolder_) || (holder && currentHolder_ && *holder == *currentHolder_);
    currentHolder_ = std::move(holder);
    if (!same) {
        Q_EMIT currentHolderChanged();
    }
}

void InspectorViewModel::setFFmpegMediaInfo(std::optional<ZOZEZizaz::FFmpegMediaInfo> info)
{
    // Compared before the move, since the moved-from argument can no longer be relied on.
    const bool same = info == ffmpegMediaInfo_;
    ffmpegMediaInfo_ = std::move(info);
    if (!same) {
        Q_EMIT ffmpegMediaInfoChanged();
    }
}

// A new URL also invalidates the file attributes, so this is the place that restarts their read.
// Setting the same URL again keeps the attributes already loaded.
void InspectorViewModel::setCurrentURL(std::optional<platform::Url> url)
{
    const bool same = url == currentURL_;
    currentURL_ = std::move(url);
    if (!same) {
        // Runs before the signal so that listeners no longer find the size and dates of the
        // previous file.
        readFileAttributes();
        Q_EMIT currentURLChanged();
    }
}

void InspectorViewModel::setIsUsingFFmpeg(bool value)
{
    if (isUsingFFmpeg_ != value) {
        isUsingFFmpeg_ = value;
        Q_EMIT isUsingFFmpegChanged();
    }
}

// Each call takes a new generation number, and a result is accepted only while its number is the
// latest. If file A starts read 1 and file B starts read 2 before A's result arrives, that result
// carries 1 against a counter of 2 and is dropped.
void InspectorViewModel::readFileAttributes()
{
    // File-system queries stay off the main thread: the attributes are read
    // once per URL and kept until the URL changes.
    const std::uint64_t generation = ++attributeGeneration_;
    // Cleared at once, so the size and dates are missing for a moment instead of belonging to the
    // wrong file.
    fileAttributes_.reset();
    // Other kinds of URL have no local attributes to read. The generation has already advanced, so
    // a read still running for the previous file is dropped too.
    if (!currentURL_ || !currentURL_->isFileURL()) {
        return;
    }
    std::weak_ptr<InspectorViewModel*> weak = self_;
    // The task needs the executor without going through the model, which may be gone by then. The
    // model does not own it, so the executor has to outlive reads in flight.
    platform::Executor* executor = &executor_;
    const platform::Url url = *currentURL_;
    runInBackground([weak, executor, url, generation] {
        FileAttributes attributes;
        try {
            const auto values = QVRMediaHolder::FileResourceValues::read(url);
            attributes.size = values.size;
            attributes.creationDate = values.creationDate;
            attributes.modificationDate = values.modificationDate;
        } catch (const std::exception&) {
            // A file that moved or cannot be read shows no size and no dates.
        }
        // Posted after a failed read as well. fileAttributes_ is then set but its fields are
        // empty, and the getters report no value. The life and generation checks run in this
        // posted task, where the model's members may be touched.
        executor->post([weak, attributes, generation] {
            auto self = weak.lock();
            if (!self || *self == nullptr || (*self)->attributeGeneration_ != generation) {
                return;
            }
            (*self)->fileAttributes_ = attributes;
            Q_EMIT (*self)->fileAttributesChanged();
            Q_EMIT (*self)->changed();
        });
    });
}

// Setting an equal set emits nothing, which spares the views a redraw.
void InspectorViewModel::setExpandedSections(std::set<InspectorSection> sections)
{
    if (sections == expandedSections_) {
        return;
    }
    expandedSections_ = std::move(sections);
    Q_EMIT expandedSectionsChanged();
    Q_EMIT changed();
}

// Edits a copy and hands it to setExpandedSections(), which can then compare old with new and
// remains the one place that stores the set and signals.
void InspectorViewModel::toggleSection(InspectorSection section)
{
    auto sections = expandedSections_;
    if (sections.count(section) != 0) {
        sections.erase(section);
    } else {
        sections.insert(section);
    }
    setExpandedSections(std::move(sections));
}

void InspectorViewModel::refreshAnalysisState()
{
    // The tasks share ownership of this holder, so it stays alive during the background read even
    // if another file is opened meanwhile.
    const Holder holder = currentHolder_;
    if (!holder) {
        // A read still under way cannot bring the old state back, because its result is stored
        // only when there is a current holder equal to the one it was read from.
        analysisState_.reset();
        Q_EMIT analysisStateChanged();
        Q_EMIT changed();
        return;
    }
    std::weak_ptr<InspectorViewModel*> weak = self_;
    platform::Executor* executor = &executor_;
    runInBackground([weak, executor, holder] {
        QVRMediaHolder::AnalysisState state = holder->getAnalysisState();
        // Marked mutable because the captured state is moved into the model; captures of a plain
        // lambda are const and would be copied instead.
        executor->post([weak, holder, state = std::move(state)]() mutable {
            auto self = weak.lock();
            if (!self || *self == nullptr) {
                return;
            }
            InspectorViewModel* model = *self;
            // A result for an item that is no longer shown would describe
            // the wrong file; the current item's own refresh is on its way.
            if (model->currentHolder_ && *model->currentHolder_ == *holder) {
                model->analysisState_ = std::move(state);
                Q_EMIT model->analysisStateChanged();
                Q_EMIT model->changed();
            }
            // Changes made while the state was being read are not lost: look
            // at the media state again.
            const bool alive = model->appState_ && model->media_;
            // Compares the live holder, URL and route flag with the mirrors, treating holders as
            // equal by the same rule as setCurrentHolder(). If both objects are gone and the
            // mirrors are already empty, everything matches and nothing is queued.
            const Holder now = alive ? model->media_->currentHolder() : nullptr;
            const bool sameHolder
                = (now == model->currentHolder_) || (now && model->currentHolder_ && *now == *model->currentHolder_);
            if (!sameHolder || (alive ? model->media_->currentURL() : std::nullopt) != model->currentURL_
                || (alive && model->media_->isUsingFFmpeg()) != model->isUsingFFmpeg_) {
                // Queues another copy, which ends in another refresh and so in this check again.
                // The cycle stops once the mirrors match the media state.
                model->mediaStateChanged();
            }
        });
    });
}

// Media summary -----------------------------------------------------------------------------

bool InspectorViewModel::hasMedia() const
{
    // A URL alone does not count as media; there has to be a holder or an FFmpeg description.
    return currentHolder_ != nullptr || ffmpegMediaInfo_.has_value();
}

std::string InspectorViewModel::displayName() const
{
    if (currentHolder_) {
        return currentHolder_->displayName();
    }
    if (currentURL_) {
        return currentURL_->lastPathComponent();
    }
    return "Unknown";
}

std::string InspectorViewModel::mediaType() const
{
    if (currentHolder_) {
        return std::string(QVRMediaHolder::rawValue(currentHolder_->descriptor().mediaType()));
    }
    if (ffmpegMediaInfo_) {
        // Video takes precedence, so a file with one video and two audio tracks reads "video", and
        // "audio" is left for files without video.
        if (ffmpegMediaInfo_->hasVideo()) {
            return "video";
        }
        if (ffmpegMediaInfo_->hasAudio()) {
            return "audio";
        }
    }
    return "-";
}

bool InspectorViewModel::isHDR() const
{
    if (currentHolder_) {
        return currentHolder_->isHDR();
    }
    if (ffmpegMediaInfo_ && ffmpegMediaInfo_->hasVideo()) {
        // The first video track speaks for the whole file. Calling front() relies on hasVideo()
        // being true only for a non-empty track list.
        return ffmpegMediaInfo_->videoTracks().front().isHDR();
    }
    return false;
}

bool InspectorViewModel::hasVideo() const
{
    return (currentHolder_ && currentHolder_->descriptor().hasVideo())
        || (ffmpegMediaInfo_ && ffmpegMediaInfo_->hasVideo());
}

bool InspectorViewModel::isImage() const
{
    // Compares without regard to case. The FFmpeg branch of mediaType() yields "video", "audio" or
    // "-", so only a holder can make this true.
    return QString::fromStdString(mediaType()).toLower() == QLatin1String("image");
}

bool InspectorViewModel::hasAudio() const
{
    return (currentHolder_ && currentHolder_->descriptor().hasAudio())
        || (ffmpegMediaInfo_ && ffmpegMediaInfo_->hasAudio());
}

// Identity and location ---------------------------------------------------------------------

std::optional<QVRMediaHolder::MediaID> InspectorViewModel::mediaID() const
{
    if (currentHolder_) {
        return currentHolder_->id();
    }
    return std::nullopt;
}

std::string InspectorViewModel::uuid() const
{
    return currentHolder_ ? currentHolder_->id().uuid().uuidString() : "-";
}

std::optional<std::string> InspectorViewModel::contentHash() const
{
    return currentHolder_ ? currentHolder_->id().contentHash() : std::nullopt;
}

std::optional<std::string> InspectorViewModel::bookmarkHash() const
{
    return currentHolder_ ? currentHolder_->id().bookmarkHash() : std::nullopt;
}

std::optional<QVRMediaHolder::MediaLocator> InspectorViewModel::locator() const
{
    if (currentHolder_) {
        return currentHolder_->locator();
    }
    return std::nullopt;
}

std::string InspectorViewModel::locatorType() const
{
    using Kind = QVRMediaHolder::MediaLocator::Kind;
    if (currentHolder_) {
        // The switch has no default, so a kind added later without a case here would fall through
        // to the text used when there is no holder.
        switch (currentHolder_->locator().kind()) {
        case Kind::filePath: return "File Path";
        case Kind::securityScopedBookmark: return "Security Scoped Bookmark";
        case Kind::url: return "URL";
        case Kind::http: return "HTTP";
        case Kind::s3: return "S3";
        }
    }
    return currentURL_ ? "File Path (FFmpeg)" : "-";
}

std::string InspectorViewModel::locatorPath() const
{
    using Kind = QVRMediaHolder::MediaLocator::Kind;
    if (currentHolder_) {
        const auto& locator = currentHolder_->locator();
        switch (locator.kind()) {
        case Kind::filePath: return locator.path();
        // A bookmark is opaque data with no readable path, so a fixed text stands in for it.
        case Kind::securityScopedBookmark: return "(bookmark data)";
        case Kind::url:
        case Kind::http: return locator.urlValue().absoluteString();
        case Kind::s3: return "s3://" + locator.bucket() + "/" + locator.key() + " (" + locator.region() + ")";
        }
    }
    return currentURL_ ? currentURL_->path() : "-";
}

// Container and file ------------------------------------------------------------------------

const QVRMediaHolder::MediaDescriptor* InspectorViewModel::descriptor() const
{
    // The pointer is borrowed from the holder. Use it at once and do not store it, because the
    // next copy of the media state may release that holder.
    return currentHolder_ ? &currentHolder_->descriptor() : nullptr;
}

std::string InspectorViewModel::containerFormat() const
{
    if (currentHolder_) {
        return currentHolder_->descriptor().container().format();
    }
    return ffmpegMediaInfo_ ? ffmpegMediaInfo_->containerFormat() : "-";
}

std::string InspectorViewModel::containerExtension() const
{
    if (currentHolder_) {
        return currentHolder_->descriptor().container().fileExtension();
    }
    return currentURL_ ? currentURL_->pathExtension() : "-";
}

std::optional<std::string> InspectorViewModel::containerUTI() const
{
    return currentHolder_ ? currentHolder_->descriptor().container().uniformTypeIdentifier() : std::nullopt;
}

bool InspectorViewModel::supportsStreaming() const
{
    return currentHolder_ && currentHolder_->descriptor().container().supportsStreaming();
}

double InspectorViewModel::duration() const
{
    if (currentHolder_) {
        return currentHolder_->descriptor().durationSeconds();
    }
    return ffmpegMediaInfo_ ? ffmpegMediaInfo_->duration() : 0;
}

std::string InspectorViewModel::durationFormatted() const
{
    // Frames are counted at the file's own rate on both routes (an FFmpeg
    // file's rate comes from its description), 24 only when none is known.
    const auto rate = frameRate();
    return formatInspectorDuration(duration(), rate ? std::optional<double>(*rate) : std::nullopt);
}

int InspectorViewModel::timebase() const
{
    if (currentHolder_) {
        return static_cast<int>(currentHolder_->descriptor().timebase());
    }
    // The FFmpeg route counts as the platform probe does: the first video
    // stream's time base, else the first audio track's sample rate.
    if (ffmpegMediaInfo_) {
        if (ffmpegMediaInfo_->hasVideo()) {
            // A first video track without a time base ends in 0; the audio sample rate is
            // consulted only for files without video.
            if (const auto& timescale = ffmpegMediaInfo_->videoTracks().front().timescale()) {
                return *timescale;
            }
        } else if (ffmpegMediaInfo_->hasAudio()) {
            // An audio-only file at 48000 Hz gives 48000, and a negative rate is raised to 0.
            return std::max(0, ffmpegMediaInfo_->audioTracks().front().sampleRate());
        }
    }
    return 0;
}

// The descriptor's size wins, and the size read from the file system fills in when it has none.
// That read is asynchronous, so the answer can change from none to a number when
// fileAttributesChanged() fires.
std::optional<std::uint64_t> InspectorViewModel::fileSizeValue() const
{
    if (currentHolder_ && currentHolder_->descriptor().fileSize()) {
        return currentHolder_->descriptor().fileSize();
    }
    if (currentURL_ && fileAttributes_) {
        return fileAttributes_->size;
    }
    return std::nullopt;
}

std::string InspectorViewModel::fileSize() const
{
    const auto size = fileSizeValue();
    // Tests whether a size is known, not whether it is zero, so an empty file is formatted as a
    // size and does not read "-".
    return size ? formatFileByteCount(*size) : "-";
}

std::optional<std::uint64_t> InspectorViewModel::fileSizeBytes() const
{
    return fileSizeValue();
}

// The fallback is decided per field: a descriptor may supply the size while the creation date
// still comes from the file system. modificationDate() works the same way.
std::optional<platform::Date> InspectorViewModel::creationDate() const
{
    if (currentHolder_ && currentHolder_->descriptor().creationDate()) {
        return currentHolder_->descriptor().creationDate();
    }
    if (currentURL_ && fileAttributes_) {
        return fileAttributes_->creationDate;
    }
    return std::nullopt;
}

std::optional<platform::Date> InspectorViewModel::modificationDate() const
{
    if (currentHolder_ && currentHolder_->descriptor().modificationDate()) {
        return currentHolder_->descriptor().modificationDate();
    }
    if (currentURL_ && fileAttributes_) {
        return fileAttributes_->modificationDate;
    }
    return std::nullopt;
}

std::optional<std::string> InspectorViewModel::fileName() const
{
    if (currentHolder_ && currentHolder_->descriptor().fileName()) {
        return currentHolder_->descriptor().fileName();
    }
    if (currentURL_) {
        return currentURL_->lastPathComponent();
    }
    return std::nullopt;
}

std::string InspectorViewModel::probeBackend() const
{
    if (currentHolder_) {
        return currentHolder_->descriptor().probeBackend();
    }
    return isUsingFFmpeg_ ? "FFmpeg" : "-";
}

std::optional<platform::Date> InspectorViewModel::probedAt() const
{
    if (currentHolder_) {
        return currentHolder_->descriptor().probedAt();
    }
    return ffmpegMediaInfo_ ? ffmpegMediaInfo_->probedAt() : std::nullopt;
}

std::string InspectorViewModel::formatDate(const std::optional<platform::Date>& date)
{
    return formatInspectorDate(date);
}

// Tracks ------------------------------------------------------------------------------------

std::vector<QVRMediaHolder::VideoTrackDescriptor> InspectorViewModel::videoTracks() const
{
    // Covers the holder route alone. FFmpeg tracks have their own type and come from
    // ffmpegVideoTracks(), so a view has to ask for both lists; the audio getters are split in the
    // same way.
    return currentHolder_ ? currentHolder_->descriptor().videoTracks()
                          : std::vector<QVRMediaHolder::VideoTrackDescriptor>{};
}

std::vector<ZOZEZizaz::FFmpegVideoTrack> InspectorViewModel::ffmpegVideoTracks() const
{
    return ffmpegMediaInfo_ ? ffmpegMediaInfo_->videoTracks() : std::vector<ZOZEZizaz::FFmpegVideoTrack>{};
}

std::vector<QVRMediaHolder::AudioTrackDescriptor> InspectorViewModel::audioTracks() const
{
    return currentHolder_ ? currentHolder_->descriptor().audioTracks()
                          : std::vector<QVRMediaHolder::AudioTrackDescriptor>{};
}

std::vector<ZOZEZizaz::FFmpegAudioTrack> InspectorViewModel::ffmpegAudioTracks() const
{
    return ffmpegMediaInfo_ ? ffmpegMediaInfo_->audioTracks() : std::vector<ZOZEZizaz::FFmpegAudioTrack>{};
}

std::optional<platform::Size> InspectorViewModel::videoSize() const
{
    if (currentHolder_) {
        // A holder that knows no size does not end the search; the FFmpeg description is asked
        // next. frameRate() follows the same order.
        if (auto size = currentHolder_->videoSize()) {
            return size;
        }
    }
    return ffmpegMediaInfo_ ? ffmpegMediaInfo_->videoSize() : std::nullopt;
}

std::optional<float> InspectorViewModel::frameRate() const
{
    if (currentHolder_) {
        if (auto rate = currentHolder_->frameRate()) {
            return rate;
        }
    }
    if (ffmpegMediaInfo_) {
        if (auto rate = ffmpegMediaInfo_->frameRate()) {
            return static_cast<float>(*rate);
        }
    }
    return std::nullopt;
}

// Timecode ----------------------------------------------------------------------------------

std::optional<QVRMediaHolder::TimecodeExtractionResult> InspectorViewModel::timecode() const
{
    // A holder settles the answer even if it has no timecode; the FFmpeg description is not tried
    // after it.
    if (currentHolder_)
        return currentHolder_->timecode();
    // The FFmpeg route has no holder, but the same start-timecode chain runs
    // on what libavformat reports, so the section shows what the window does.
    if (ffmpegMediaInfo_)
        return extractStartTimecode(*ffmpegMediaInfo_);
    return std::nullopt;
}

bool InspectorViewModel::hasTimecode() const
{
    return timecode().has_value();
}

// This getter and its siblings call timecode() anew each time, which on the FFmpeg route repeats
// the extraction. Code that needs several fields should call timecode() once and keep the result.
std::string InspectorViewModel::timecodeStart() const
{
    const auto result = timecode();
    return result ? result->start : "-";
}

double InspectorViewModel::timecodeRate() const
{
    const auto result = timecode();
    // A rate of 0 stands for "no timecode", so check hasTimecode() before dividing by it.
    return result ? result->rate : 0;
}

bool InspectorViewModel::timecodeDropFrame() const
{
    const auto result = timecode();
    return result && result->dropFrame;
}

std::string InspectorViewModel::timecodeSourceKind() const
{
    const auto result = timecode();
    return result ? result->sourceKind : "-";
}

std::string InspectorViewModel::timecodeSource() const
{
    const auto result = timecode();
    return result ? result->source : "-";
}

double InspectorViewModel::timecodeConfidence() const
{
    const auto result = timecode();
    return result ? result->confidence : 0;
}

// Normalized keys and analysis --------------------------------------------------------------

std::optional<QVRMediaHolder::CoreNormalizedStore> InspectorViewModel::coreStore() const
{
    // The store is built afresh on each call, so it reflects the present mirrors, at the cost of
    // repeating the work. A timecode is passed along only when the holder has one.
    if (currentHolder_) {
        const auto& descriptor = currentHolder_->descriptor();
        if (const auto& timecode = currentHolder_->timecode()) {
            return QVRMediaHolder::makeCoreNormalizedStore(descriptor, *timecode);
        }
        return QVRMediaHolder::makeCoreNormalizedStore(descriptor);
    }
    return makeCoreStoreFromFFmpeg();
}

int InspectorViewModel::coreKeyCount() const
{
    const auto store = coreStore();
    return store ? static_cast<int>(store->allKeys().size()) : 0;
}

// Builds a whole store to look up one key. To show many keys, take coreStore() once and pass it to
// coreValueText() for each.
std::string InspectorViewModel::coreValue(CoreKey key) const
{
    return coreValueText(coreStore(), key);
}

std::string InspectorViewModel::coreValueText(const std::optional<QVRMediaHolder::CoreNormalizedStore>& store,
                                              CoreKey key)
{
    if (!store) {
        return "-";
    }
    const auto value = store->resolvedValue(key);
    if (!value) {
        return "-";
    }
    // The duration reads as the Container section writes it.
    if (key == CoreKey::containerDurationSeconds && value->doubleValue() && std::isfinite(*value->doubleValue())) {
        return formatSeconds(*value->doubleValue());
    }
    // Also reached by a duration that is not a floating-point value or is infinite or NaN, which
    // formatSeconds() is not given.
    return displayString(*value);
}

// Builds the normalized keys from the FFmpeg description, the URL and the file attributes, all
// under one source name. A fact that is not known adds no candidate, so its key has no value and
// coreValueText() shows "-" instead of an invented default.
std::optional<QVRMediaHolder::CoreNormalizedStore> InspectorViewModel::makeCoreStoreFromFFmpeg() const
{
    if (!ffmpegMediaInfo_) {
        return std::nullopt;
    }
    const auto& info = *ffmpegMediaInfo_;
    const std::string source = "ffmpeg";
    QVRMediaHolder::CoreNormalizedStore store;
    if (currentURL_) {
        store.addCandidate(CoreKey::assetURI, CoreValue(currentURL_->path()), source);
    }
    store.addCandidate(CoreKey::containerFormat, CoreValue(info.containerFormat()), source);
    store.addCandidate(CoreKey::containerDurationSeconds, CoreValue(info.duration()), source);
    // The size comes from the background read, so a store built before that read arrives has no
    // size key.
    if (currentURL_ && fileAttributes_ && fileAttributes_->size) {
        // A size beyond the signed range is left out rather than wrapped.
        if (*fileAttributes_->size <= static_cast<std::uint64_t>(INT64_MAX)) {
            store.addCandidate(CoreKey::containerSizeBytes,
                               CoreValue::int64(static_cast<std::int64_t>(*fileAttributes_->size)), source);
        }
    }
    const auto videoCount = static_cast<std::int64_t>(info.videoTracks().size());
    const auto audioCount = static_cast<std::int64_t>(info.audioTracks().size());
    // Counts video and audio tracks only: one video and two audio tracks give 3, whatever other
    // streams the file has.
    store.addCandidate(CoreKey::containerTrackCount, CoreValue(videoCount + audioCount), source);
    if (info.hasVideo()) {
        // Only the first video track is described, in line with isHDR() and timebase().
        const auto& video = info.videoTracks().front();
        store.addCandidate(CoreKey::videoCodec, CoreValue(video.codec().name()), source);
        store.addCandidate(CoreKey::videoWidth, CoreValue(video.width()), source);
        store.addCandidate(CoreKey::videoHeight, CoreValue(video.height()), source);
        store.addCandidate(CoreKey::videoFPS, CoreValue(video.frameRate()), source);
        if (video.fieldOrder())
            store.addCandidate(CoreKey::videoScan, CoreValue(std::string(platform::media::scanType(*video.fieldOrder()))), source);
        if (video.bitDepth())
            store.addCandidate(CoreKey::videoBitDepth, CoreValue(*video.bitDepth()), source);
        if (const auto chroma = video.chromaSubsampling())
            store.addCandidate(CoreKey::videoChroma, CoreValue(*chroma), source);
        if (video.colorPrimaries()) {
            store.addCandidate(CoreKey::colorPrimaries, CoreValue(*video.colorPrimaries()), source);
        }
        if (video.colorTransfer()) {
            store.addCandidate(CoreKey::colorTransfer, CoreValue(*video.colorTransfer()), source);
        }
        if (video.colorSpace()) {
            // FFmpeg's term "color space" means the matrix coefficients, hence the matrix key.
            store.addCandidate(CoreKey::colorMatrix, CoreValue(*video.colorSpace()), source);
        }
        store.addCandidate(CoreKey::colorRange, CoreValue(std::string(ZOZEZizaz::rawValue(video.colorRange()))),
                           source);
        store.addCandidate(CoreKey::colorHDR, CoreValue(video.isHDR()), source);
    }
    // Added outside the check for audio, so a silent file has this key with the value 0, while its
    // channel and sample rate keys are absent.
    store.addCandidate(CoreKey::audioTrackCount, CoreValue(audioCount), source);
    if (info.hasAudio()) {
        const auto& audio = info.audioTracks().front();
        store.addCandidate(CoreKey::audioChannels, CoreValue(audio.channels()), source);
        store.addCandidate(CoreKey::audioSampleRateHz, CoreValue(audio.sampleRate()), source);
        if (audio.bitDepth())
            store.addCandidate(CoreKey::audioBitDepth, CoreValue(*audio.bitDepth()), source);
    }
    // The start timecode the Timecode section shows, so the two never differ.
    if (const auto shown = timecode()) {
        QVRMediaHolder::addTimecodeFacts(store, *shown, source);
    }
    return store;
}

bool InspectorViewModel::hasWaveform() const
{
    // False both when no analysis state has been loaded yet and when the loaded one has no
    // waveform. The three checks below follow the same rule.
    return analysisState_ && analysisState_->waveform.has_value();
}

bool InspectorViewModel::hasPeak() const
{
    return analysisState_ && analysisState_->peak.has_value();
}

bool InspectorViewModel::hasKeyframeIndex() const
{
    return analysisState_ && analysisState_->keyframeIndex.has_value();
}

bool InspectorViewModel::hasThumbnailIndex() const
{
    return analysisState_ && analysisState_->thumbnailIndex.has_value();
}

} // namespace LumivexFeature
