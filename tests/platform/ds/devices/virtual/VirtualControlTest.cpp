// The command FIFO of the virtual devices: each command sets its device's presence and is
// announced to the main window as a device change; lines that are no command change
// nothing and do not stop the reader.
#include "platform/ds/devices/virtual/VirtualDVCamcorder.h"
#include "platform/ds/devices/virtual/VirtualDevices.h"
#include "platform/win/DeviceNotify.h"
#include "platform/win/Messages.h"

#include <QObject>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace ds::virt;

TEST(VirtualControl, CommandsUnplugAndPlugBackEachDeviceAndAnnounceIt) {
    QTemporaryDir dir;
    const std::string fifo = dir.filePath("devices").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    setenv("STROVIA_VIRTUAL_DEVICES", "1", 1);
    setenv(VirtualControlVariable, fifo.c_str(), 1);

    QObject window;
    int notices = 0;
    win::SetMainWindow(&window, [&](win::UINT msg, win::WPARAM w, win::LPARAM) {
        if (msg == win::WM_DEVICECHANGE && w == win::DBT_DEVNODES_CHANGED)
            ++notices;
    });
    StartVirtualControl();
    const auto send = [&](const std::string& line) {
        const std::string l = line + "\n";
        return ::write(fd, l.data(), l.size()) == ssize_t(l.size());
    };

    struct Device {
        const char* name;
        std::atomic<bool>& present;
    };
    const Device devices[] = {{"dv", DVScript().present},
                              {"video", VideoScript().present},
                              {"sound", SoundScript().present},
                              {"mpeg", MpegScript().present}};
    for (const Device& d : devices) {
        SCOPED_TRACE(d.name);
        const int before = notices;
        // What is no command is passed over: a long line, an unknown device or verb.
        ASSERT_TRUE(send(std::string(200, 'x')));
        ASSERT_TRUE(send(std::string("unplug ") + d.name + "s"));
        ASSERT_TRUE(send(std::string("remove ") + d.name));
        ASSERT_TRUE(send(std::string("unplug ") + d.name));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.present.load(); }, 3000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return notices == before + 1; }, 3000));
        ASSERT_TRUE(send(std::string("plug ") + d.name));
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.present.load(); }, 3000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return notices == before + 2; }, 3000));
    }
    win::SetMainWindow(nullptr, {});
    ::close(fd);
}
