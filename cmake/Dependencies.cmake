# Every dependency comes from Debian's packages (scripts/bootstrap installs them).
# Targets are imported here once, so each folder links them by name.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(SRT REQUIRED IMPORTED_TARGET srt)
pkg_check_modules(LIBTOMCRYPT REQUIRED IMPORTED_TARGET libtomcrypt)
pkg_check_modules(LIBTOMMATH REQUIRED IMPORTED_TARGET libtommath)
# libavformat is left out on purpose: it pulls in a second SRT build whose symbols
# clash with the SRT library the player links.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil libswresample libswscale)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XI REQUIRED IMPORTED_TARGET xi)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

find_package(Boost REQUIRED COMPONENTS system)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets Network WebSockets Test)
