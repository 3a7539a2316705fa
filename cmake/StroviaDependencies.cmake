# Every outside library the program and its tests use, found once for all folders.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Test)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
    libavcodec libavformat libavutil libswscale libswresample)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
pkg_check_modules(V4L2 REQUIRED IMPORTED_TARGET libv4l2)
pkg_check_modules(RAW1394 REQUIRED IMPORTED_TARGET libraw1394)
pkg_check_modules(IEC61883 REQUIRED IMPORTED_TARGET libiec61883)
pkg_check_modules(AVC1394 REQUIRED IMPORTED_TARGET libavc1394)
pkg_check_modules(LIBDV REQUIRED IMPORTED_TARGET libdv)
find_package(JPEG REQUIRED)
# The video window's frames through X shared memory (MIT-SHM).
find_package(X11 REQUIRED COMPONENTS Xext)

# Neither LAME nor Xvid ships a pkg-config file on Debian.
find_library(MP3LAME_LIBRARY mp3lame REQUIRED)
find_path(MP3LAME_INCLUDE_DIR lame/lame.h REQUIRED)
add_library(strovia_mp3lame INTERFACE)
target_link_libraries(strovia_mp3lame INTERFACE ${MP3LAME_LIBRARY})
target_include_directories(strovia_mp3lame INTERFACE ${MP3LAME_INCLUDE_DIR})
find_library(XVIDCORE_LIBRARY xvidcore REQUIRED)
find_path(XVIDCORE_INCLUDE_DIR xvid.h REQUIRED)
add_library(strovia_xvidcore INTERFACE)
target_link_libraries(strovia_xvidcore INTERFACE ${XVIDCORE_LIBRARY})
target_include_directories(strovia_xvidcore INTERFACE ${XVIDCORE_INCLUDE_DIR})

if(STROVIA_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
if(STROVIA_BENCH)
    find_package(benchmark REQUIRED)
endif()
