// A program for RefusedThreadTest: with its workers made as the player makes
// them, a load the kernel holds (its worker waits in the open of a file), and
// then no thread to be had any more, it paints a large fill on the main
// thread, as a window does while a file loads, and says "painted". Run as a
// plain user, whose task limit the kernel enforces.

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include <sys/resource.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "LumivexFeature/Models/PreparedLoad.h"
#include "Platform/Foundation/SharedWorkers.h"

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (const auto refused = platform::makeSharedWorkersAhead()) {
        std::printf("workers refused: %s\n", refused->c_str());
        return 2;
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool freed = false;
    auto holder = LumivexFeature::PreparedLoad::makeHolder(
        [&](const platform::Url&) -> std::shared_ptr<QVRMediaHolder::MediaHolder> {
            std::unique_lock lock(mutex);
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return freed; });
            throw std::runtime_error("held");
        },
        platform::Url::fromFilePath("/held/by/the/kernel.mp4"));
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }

    // From here the kernel refuses every new task of this user.
    const rlimit none {1, 1};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) {
        std::perror("setrlimit");
        return 3;
    }
    QImage picture(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), QColor(40, 40, 40, 160));
    painter.end();
    std::printf("painted\n");
    std::fflush(stdout);

    {
        std::lock_guard lock(mutex);
        freed = true;
    }
    changed.notify_all();
    holder.waitForFinished();
    return 0;
}
