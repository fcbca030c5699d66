#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <atomic>

#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Media/AllocatorTrim.h"

namespace {

// Bytes of the process resident in memory now.
long residentBytes()
{
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

} // namespace

// A decoding thread's pictures, freed while small blocks made between them
// live on (as a decoder's own records do), leave holes malloc cannot hand
// back by itself: they stay resident until given back.
TEST(AllocatorTrimTest, PicturesFreedBetweenLiveBlocksGoBackToTheSystem)
{
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "only glibc's own allocator keeps freed pictures";
#else
    constexpr std::size_t picture = 3840 * 2176;  // the brightness plane of a 4K picture
    constexpr int count = 24;
    std::vector<void*> pictures;
    std::vector<void*> records;
    std::thread decoder([&] {
        // The first one freed raises malloc's mapping threshold: the others
        // come from the heap, as a running decoder's do.
        void* volatile first = std::malloc(picture);
        std::memset(first, 1, picture);
        std::free(first);
        for (int i = 0; i < count; ++i) {
            void* block = std::malloc(picture);
            ASSERT_NE(block, nullptr);
            std::memset(block, 1, picture);
            pictures.push_back(block);
            records.push_back(std::malloc(4096));
        }
    });
    decoder.join();
    ASSERT_EQ(pictures.size(), std::size_t(count));
    const long full = residentBytes();
    for (void* block : pictures)
        std::free(block);
    const long held = residentBytes();
    platform::media::returnFreedMemoryToSystem();
    const long after = residentBytes();
    EXPECT_GE(held - after, static_cast<long>(picture) * count / 2)
        << "with the pictures " << (full >> 20) << " MB, held " << (held >> 20) << " MB, after " << (after >> 20) << " MB";
    for (void* block : records)
        std::free(block);
#endif
}

// Readers and scrub sessions let go on several threads at once each hand
// memory back; no thread may be left miscounted by the allocator, which
// aborts the process when such a thread ends. Each round runs in a child of
// its own, so every round sees the allocator as the process began with it.
TEST(AllocatorTrimTest, ManyThreadsGivingBackAtOnceEndCleanly)
{
    constexpr int rounds = 12;
    constexpr int threads = 8;
    for (int round = 0; round < rounds; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::atomic<bool> go {false};
            std::vector<std::thread> givers;
            for (int i = 0; i < threads; ++i)
                givers.emplace_back([&] {
                    while (!go.load())
                        std::this_thread::yield();
                    platform::media::returnFreedMemoryToSystem();
                });
            go = true;
            for (auto& giver : givers)
                giver.join();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "round " << round << ": " << (WIFSIGNALED(status) ? "ended by signal " : "exit status ")
            << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    }
}
