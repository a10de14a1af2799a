# The tool's layers below its commands, each a static library that sees its own
# headers and those of the layers below it only, so that an include of a
# higher layer fails to compile: base (errors, files, text) < formats (the
# files it reads and writes) < art (images, sprites and tiles made and drawn).
# The commands (commands/) stand on art. Included by tools/ and by fuzz/ (whose
# targets run commands without the tool being built).
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3 REQUIRED)  # frame tables
find_package(GIF REQUIRED)              # animated previews

set(kocmp_tool_root ${CMAKE_CURRENT_LIST_DIR})

function(kocmp_tool_layer name)
  file(GLOB srcs CONFIGURE_DEPENDS ${kocmp_tool_root}/${name}/*.cpp)
  add_library(kocmp_tool_${name} STATIC ${srcs})
  target_include_directories(kocmp_tool_${name} PUBLIC ${kocmp_tool_root}/${name})
  target_link_libraries(kocmp_tool_${name} PUBLIC ${ARGN})
endfunction()

kocmp_tool_layer(base kocmp vel pylon Threads::Threads)
target_compile_definitions(kocmp_tool_base PUBLIC KOCMP_TOOL_VERSION="${PROJECT_VERSION}")  # state files name it
kocmp_tool_layer(formats kocmp_tool_base PNG::PNG ZLIB::ZLIB GIF::GIF nlohmann_json::nlohmann_json)
kocmp_tool_layer(art kocmp_tool_formats)
