# Precompiled headers: the standard library, nlohmann-json, GoogleTest and Qt headers that nearly
# every unit includes are parsed once per group of targets instead of once per unit, which was most
# of a unit's front-end time. A precompiled header is only valid for compiles with the same
# options and definitions as the one that built it, so each group's targets share one (REUSE_FROM)
# and the groups follow the flags: the base library, the platform library, the other libraries,
# the Qt libraries, the tests, the Qt tests and the fuzz targets. A unit compiled against the wrong one fails
# (-Winvalid-pch under -Werror) instead of quietly parsing everything again.
#
# A forced include can hide a header's missing #include; TESSARANTH_PCH=OFF builds without them
# (.ci/run's Release check does), so such a header still fails CI.
option(TESSARANTH_PCH "Precompile the heavy, stable headers each group of targets shares" ON)

set(TESSARANTH_PCH_STD
  <algorithm> <array> <atomic> <charconv> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
  <cstdio> <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <future> <limits> <map>
  <memory> <mutex> <optional> <set> <span> <sstream> <stdexcept> <string> <string_view>
  <system_error> <thread> <tuple> <unordered_map> <utility> <variant> <vector>)
# wire/json.h brings it into most units from the wire library up.
set(TESSARANTH_PCH_JSON <nlohmann/json.hpp>)
set(TESSARANTH_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)
set(TESSARANTH_PCH_QT
  <QAction> <QApplication> <QColor> <QEvent> <QFont> <QFontMetricsF> <QGuiApplication> <QHBoxLayout>
  <QImage> <QKeyEvent> <QLabel> <QLineEdit> <QMenu> <QMessageBox> <QMouseEvent> <QObject> <QPainter>
  <QPainterPath> <QPixmap> <QPointer> <QScreen> <QString> <QTimer> <QVBoxLayout> <QWidget> <QWindow>)

if(TESSARANTH_PCH AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Clang stamps a precompiled header with its headers' times, which would make every rebuild a
  # compiler-cache miss.
  add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
endif()

# tessaranth_precompile(<target> HEADERS <headers...>) gives a target its own precompiled header;
# tessaranth_precompile(<target> FROM <owner>) reuses the owner's (same flags and definitions).
function(tessaranth_precompile target)
  cmake_parse_arguments(ARG "" "FROM" "HEADERS" ${ARGN})
  if(NOT TESSARANTH_PCH OR NOT TARGET ${target})
    return()
  endif()
  if(ARG_FROM)
    target_precompile_headers(${target} REUSE_FROM ${ARG_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
  endif()
endfunction()
