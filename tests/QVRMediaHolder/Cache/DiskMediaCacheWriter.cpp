// A process of its own that stores values into a disk cache folder, so that
// tests can have several processes share one folder without forking the test
// process (a child forked from a threaded process can hang on a lock another
// thread held at the fork).
//
// Usage: DiskMediaCacheWriter <folder> <size limit> <writer number> <count>
// It waits until its standard input reaches its end, then stores <count>
// values of 100 bytes under the item fixedID(writer number + 1), variants
// "0" to "<count - 1>", one second apart on its clock, each waiting up to two
// minutes for the folder. Exit status 0 when every store succeeded.

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include <unistd.h>

#include "CacheTestSupport.h"
#include "Platform/Foundation/Clock.h"
#include "QVRMediaHolder/Cache/DiskMediaCache.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: " << argv[0] << " <folder> <size limit> <writer number> <count>\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        const std::int64_t limit = std::stoll(argv[2]);
        const int writer = std::stoi(argv[3]);
        const int count = std::stoi(argv[4]);

        for (char byte;;) {
            const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
            if (n == 0 || (n < 0 && errno != EINTR))
                break;
        }

        platform::ManualClock clock(1000);
        // On a loaded machine the other writer may hold the folder for longer
        // than the cache's usual bound; what the writers check is the records
        // they leave, so they wait as long as the test waits for them.
        QVRMediaHolder::DiskMediaCache cache(folder, limit, 604'800, clock, std::chrono::minutes(2));
        const std::string value(100, 'v');
        for (int i = 0; i < count; ++i) {
            clock.advance(1);
            cache.store(value, QVRMediaHolder::MediaCacheKey(cachetest::fixedID(static_cast<std::uint8_t>(writer + 1)),
                                                             QVRMediaHolder::CacheDataType::peak, std::to_string(i)));
        }
    } catch (const std::exception& error) {
        std::cerr << "store failed: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
