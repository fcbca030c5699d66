#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace testsupport {

// Reads lines from a non-blocking descriptor (a pipe's reading end, a
// terminal's master side).
class LineReader {
public:
    explicit LineReader(int fd)
        : fd_(fd)
    {
    }

    // Reads whole lines (without their line breaks) until `done` holds for
    // the lines read so far; false when the writer stopped writing first
    // (nothing came for `quietMs`, a bound for hangs, not a timing).
    bool readUntil(const std::function<bool(const std::vector<std::string>&)>& done, int quietMs = 60000)
    {
        for (;;) {
            char buffer[65536];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                pending_.append(buffer, static_cast<std::size_t>(n));
                std::size_t at;
                while ((at = pending_.find('\n')) != std::string::npos) {
                    lines_.push_back(pending_.substr(0, at));
                    pending_.erase(0, at + 1);
                }
                if (done(lines_))
                    return true;
                continue;
            }
            if (n == 0)
                return done(lines_);
            pollfd p {fd_, POLLIN, 0};
            if (::poll(&p, 1, quietMs) == 0)
                return done(lines_);
        }
    }

    // Every line read so far, filler lines left out.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::copy_if(lines_.begin(), lines_.end(), std::back_inserter(out),
                     [](const std::string& line) { return line.empty() || line[0] != '~'; });
        return out;
    }
    // What was read after the last line break.
    const std::string& partial() const { return pending_; }

private:
    int fd_;
    std::vector<std::string> lines_;
    std::string pending_;
};

// A pipe whose reader takes nothing until told to: what a process's output
// meets when it goes to a pager nobody scrolls. It holds one page (the least
// a pipe can), so a few lines fill it. Optionally stands in for one of the
// process's own descriptors (standard output or error) while it exists.
class UnreadPipe {
public:
    explicit UnreadPipe(int replacing = -1)
        : replacing_(replacing)
    {
        if (::pipe2(ends_, O_CLOEXEC) != 0)
            return;
        ::fcntl(ends_[1], F_SETPIPE_SZ, 4096);
        ::fcntl(ends_[0], F_SETFL, O_NONBLOCK);
        reader_ = LineReader(ends_[0]);
        if (replacing_ >= 0) {
            saved_ = ::dup(replacing_);
            ::dup2(ends_[1], replacing_);
        }
    }
    ~UnreadPipe()
    {
        restore();
        for (int fd : ends_)
            if (fd >= 0)
                ::close(fd);
    }
    UnreadPipe(const UnreadPipe&) = delete;
    UnreadPipe& operator=(const UnreadPipe&) = delete;

    bool valid() const { return ends_[0] >= 0 && (replacing_ < 0 || saved_ >= 0); }
    int writeEnd() const { return ends_[1]; }

    // Fills what room is left with lines of filler ("~~~…\n"), as the
    // output nobody read before would; true when the pipe is full.
    bool fill()
    {
        const int flags = ::fcntl(ends_[1], F_GETFL);
        ::fcntl(ends_[1], F_SETFL, flags | O_NONBLOCK);
        std::string filler(4095, '~');
        filler.push_back('\n');
        while (::write(ends_[1], filler.data(), filler.size()) > 0) {
        }
        const bool full = errno == EAGAIN;
        ::fcntl(ends_[1], F_SETFL, flags);
        return full;
    }

    // Puts the process's own descriptor back (the pipe stays open).
    void restore()
    {
        if (saved_ >= 0) {
            ::dup2(saved_, replacing_);
            ::close(saved_);
            saved_ = -1;
        }
    }

    // Reads what the pipe holds, and what comes, as lines.
    bool readUntil(const std::function<bool(const std::vector<std::string>&)>& done, int quietMs = 60000)
    {
        return reader_.readUntil(done, quietMs);
    }
    std::vector<std::string> lines() const { return reader_.lines(); }
    const std::string& partial() const { return reader_.partial(); }

private:
    int replacing_;
    int saved_ = -1;
    int ends_[2] = {-1, -1};
    LineReader reader_ {ends_[0]};
};

// The lines that end with `suffix`.
inline bool endsWith(std::string_view line, std::string_view suffix)
{
    return line.size() >= suffix.size() && line.substr(line.size() - suffix.size()) == suffix;
}

} // namespace testsupport
