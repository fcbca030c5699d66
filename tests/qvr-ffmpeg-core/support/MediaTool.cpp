/*
 * Runs ffprobe and ffmpeg as child processes and turns what they print into reference data for the
 * tests. Everything goes through runTool, which returns the child's whole standard output or
 * throws. The probe splits that text into key=value pairs or per-frame fields, with missing values
 * falling back to defaults, while the raw readers take the bytes as samples.
 */
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"

#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qvr_ffmpeg_core::testing {

// A non-empty environment variable wins over the macro of the same name fixed at build time; a
// variable set to nothing counts as unset.
std::string mediaPath(const std::string& name)
{
    const char* dir = std::getenv("LUMIVEX_TEST_MEDIA_DIR");
    return std::string(dir && *dir ? dir : LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

// Only standard output is captured; the child's standard error stays that of the test, so the
// tool's messages appear in the test log. The program is looked up in PATH.
std::string runTool(const std::vector<std::string>& argv)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end in a null pointer. The other pointers borrow from argv, which
    // outlives the spawn.
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go before reading: while it is open, read would
    // never report the end and the loop below would hang.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot run " + argv[0]);
    }
    std::string out;
    char buf[1 << 16];
    // Reading to the end comes before waitpid, because a child with more output than the pipe
    // holds would block writing and never exit. An interrupted read is retried.
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has not exited in this sense, so it throws as well as a non-zero
    // code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed");
    return out;
}

namespace {

// Empty pieces inside are kept, but a trailing separator adds none: "a,,b" gives three pieces,
// "a," gives one, and an empty string gives none.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep))
        out.push_back(cur);
    return out;
}

// Cuts each line at its first '=', so a value may contain more of them. Lines without one are
// dropped, and a repeated key keeps its first value.
std::map<std::string, std::string> keyValues(const std::string& text)
{
    std::map<std::string, std::string> kv;
    for (const auto& line : split(text, '\n')) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            kv.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return kv;
}

std::optional<double> number(const std::map<std::string, std::string>& kv, const std::string& key)
{
    auto it = kv.find(key);
    if (it == kv.end() || it->second.empty() || it->second == "N/A")
        return std::nullopt;
    return std::strtod(it->second.c_str(), nullptr);
}

// "30000/1001" gives 30000 and 1001; text without a slash, such as that of a missing key, gives 0
// and 0.
void rational(const std::string& text, int& num, int& den)
{
    num = den = 0;
    const auto slash = text.find('/');
    if (slash == std::string::npos)
        return;
    num = std::atoi(text.substr(0, slash).c_str());
    den = std::atoi(text.substr(slash + 1).c_str());
}

} // namespace

ProbeInfo probe(const std::string& path, bool withFrames)
{
    ProbeInfo info;
    const std::string fmt = runTool({"ffprobe", "-v", "error", "-show_entries",
                                     "format=start_time,duration,bit_rate,format_name", "-of",
                                     "default=noprint_wrappers=1", path});
    auto kv = keyValues(fmt);
    info.startTime = number(kv, "start_time").value_or(0.0);
    info.formatDuration = number(kv, "duration");
    info.bitRate = static_cast<int64_t>(number(kv, "bit_rate").value_or(0.0));
    info.formatName = kv["format_name"];

    const std::string st = runTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "stream=r_frame_rate,avg_frame_rate,duration,nb_frames", "-of",
                                    "default=noprint_wrappers=1", path});
    if (!st.empty()) {
        kv = keyValues(st);
        info.streamDuration = number(kv, "duration");
        rational(kv["r_frame_rate"], info.rNum, info.rDen);
        rational(kv["avg_frame_rate"], info.avgNum, info.avgDen);
        info.nbFrames = static_cast<int64_t>(number(kv, "nb_frames").value_or(0.0));
    }
    // Without a video stream there is nothing more to ask, and the stream fields keep their
    // defaults.
    if (!withFrames || st.empty())
        return info;
    const std::string frames = runTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "frame=pts_time,best_effort_timestamp_time,width,height,key_frame", "-of",
                                        "csv=p=0:nk=0", path});
    for (const auto& line : split(frames, '\n')) {
        if (line.empty())
            continue;
        ProbeFrame f;
        std::optional<double> pts, best;
        // nk=0 keeps the key in each field, so fields are matched by name and their order does not
        // matter.
        for (const auto& field : split(line, ',')) {
            const auto eq = field.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string k = field.substr(0, eq), v = field.substr(eq + 1);
            if (k == "pts_time" && v != "N/A") pts = std::strtod(v.c_str(), nullptr);
            else if (k == "best_effort_timestamp_time" && v != "N/A") best = std::strtod(v.c_str(), nullptr);
            else if (k == "width") f.width = std::atoi(v.c_str());
            else if (k == "height") f.height = std::atoi(v.c_str());
            else if (k == "key_frame") f.key = v == "1";
        }
        // A frame with neither timestamp is still added, with hasTime false, so the list keeps one
        // entry per frame line.
        if (pts || best) {
            f.hasTime = true;
            f.time = pts ? *pts : *best;
        }
        info.frames.push_back(f);
    }
    return info;
}

// Pictures follow one another without headers, so the caller must know their sizes. Passthrough
// neither repeats nor drops pictures to even out the rate, and autoscale 0 leaves a picture whose
// size changes midway at its own size.
std::vector<uint8_t> rawVideo(const std::string& path, const std::string& pixFmt)
{
    const std::string out = runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:v:0", "-autoscale",
                                     "0", "-fps_mode", "passthrough", "-sws_flags", "bilinear", "-pix_fmt", pixFmt,
                                     "-f", "rawvideo", "-"});
    return {out.begin(), out.end()};
}

std::vector<float> rawAudio(const std::string& path)
{
    const std::string out = runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-ar",
                                     "48000", "-ac", "2", "-f", "f32le", "-"});
    // Integer division drops an incomplete last sample. Samples are interleaved stereo, so one
    // second is 48000 * 2 = 96000 floats.
    std::vector<float> samples(out.size() / sizeof(float));
    std::memcpy(samples.data(), out.data(), samples.size() * sizeof(float));
    return samples;
}

} // namespace qvr_ffmpeg_core::testing
