#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/UUID.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

namespace QVRMediaHolder {

class MediaProbe;

// What the migration needs to know of one legacy media record.
struct QVRMediaMigrationContext {
    platform::UUID originalID;
    std::string filePath;
    std::string name;
    std::optional<platform::Data> bookmark;
    bool wasOffline = false;
    std::optional<std::string> contentTypeIdentifier;
};

// Why a legacy record could not be migrated.
class MigrationError : public platform::Error {
public:
    enum class Kind { probeFailed, missingData, sourceOffline, locationResolutionFailed, unsupportedMediaType };

    // Wraps the probe's error (any error).
    static MigrationError probeFailed(const std::exception_ptr& error);
    static MigrationError missingData(std::string what);
    static MigrationError sourceOffline();
    static MigrationError locationResolutionFailed();
    static MigrationError unsupportedMediaType();

    Kind kind() const { return kind_; }
    // probeFailed's wrapped error.
    const std::exception_ptr& underlyingError() const { return underlying_; }
    // missingData's text.
    const std::string& missingDataText() const { return text_; }

    std::string description() const override;

private:
    explicit MigrationError(Kind kind)
        : kind_(kind)
    {
    }
    Kind kind_;
    std::exception_ptr underlying_;
    std::string text_;
};

// success with the migrated holder, or failure with the error.
class MigrationResult {
public:
    static MigrationResult success(std::shared_ptr<MediaHolder> holder);
    static MigrationResult failure(MigrationError error);

    bool isSuccess() const { return holder_ != nullptr; }
    const std::shared_ptr<MediaHolder>& holder() const { return holder_; }
    const std::optional<MigrationError>& error() const { return error_; }

private:
    MigrationResult() = default;
    std::shared_ptr<MediaHolder> holder_;
    std::optional<MigrationError> error_;
};

// Turns legacy media records into MediaHolders that keep the record's
// identity and name. Thread-safe (its only state is its immutable probe);
// migrations block while probing, so run them off the main thread.
class MediaMigrationService {
public:
    // The process-wide service, probing with the AVFoundation probe.
    static MediaMigrationService& shared();

    // A service with another probe (tests, embedders).
    explicit MediaMigrationService(std::shared_ptr<const MediaProbe> probe);
    MediaMigrationService(const MediaMigrationService&) = delete;
    MediaMigrationService& operator=(const MediaMigrationService&) = delete;

    // Throws MigrationError.
    std::shared_ptr<MediaHolder> migrate(const QVRMediaMigrationContext& context) const;
    // One result per context, in order; migrations run one after the other.
    std::vector<MigrationResult> migrateBatch(const std::vector<QVRMediaMigrationContext>& contexts) const;

private:
    std::shared_ptr<const MediaProbe> probe_;
};

} // namespace QVRMediaHolder
