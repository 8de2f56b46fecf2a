# Every fuzz target once: name, source, libraries and compile definitions. Included by
# tests/fuzz/CMakeLists.txt for the libFuzzer build (PELMORA_FUZZ_MODE "fuzz") and by
# tests/CMakeLists.txt for the replay of the kept corpora as ctest cases ("replay"), so both
# always cover the same targets. Corpora: tests/fuzz/corpus/<name>/.

function(pelmora_fuzz_target name source)
  cmake_parse_arguments(arg "" "" "LIBS;DEFS;SOURCES" ${ARGN})
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  if(PELMORA_FUZZ_MODE STREQUAL "fuzz")
    set(target fuzz_${name})
    add_executable(${target} ${dir}/${source})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    set(target fuzz_replay_${name})
    add_executable(${target} ${dir}/replay_main.cpp ${dir}/${source})
    add_test(NAME fuzz_replay_${name} COMMAND ${target} ${dir}/corpus/${name})
    set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS fuzz)
  endif()
  target_sources(${target} PRIVATE ${arg_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${target} PRIVATE ${arg_DEFS})
  target_link_libraries(${target} PRIVATE ${arg_LIBS})
endfunction()

function(pelmora_reader_fuzzer name header factory)
  pelmora_fuzz_target(${name} own_reader_fuzzer.cpp LIBS pelmora_decoders
    DEFS PELMORA_FUZZ_HEADER="${header}" PELMORA_FUZZ_FACTORY=${factory})
endfunction()

pelmora_reader_fuzzer(bmp decoders/bmp_reader.h makeBmpReader)
pelmora_reader_fuzzer(ico decoders/ico_reader.h makeIcoReader)
pelmora_reader_fuzzer(wbmp decoders/wbmp_reader.h makeWbmpReader)
pelmora_reader_fuzzer(pcx decoders/pcx_reader.h makePcxReader)
pelmora_reader_fuzzer(dcx decoders/pcx_reader.h makeDcxReader)
pelmora_reader_fuzzer(tga decoders/tga_reader.h makeTgaReader)
pelmora_reader_fuzzer(pnm decoders/pnm_reader.h makePnmReader)
pelmora_reader_fuzzer(psd decoders/psd_reader.h makePsdReader)
pelmora_reader_fuzzer(tiff decoders/tiff_reader.h makeTiffReader)
pelmora_fuzz_target(settings settings_fuzzer.cpp LIBS pelmora_settings)
pelmora_fuzz_target(template template_fuzzer.cpp LIBS pelmora_settings)
# The texts of the edit steps (Crop, Pad, Sharpen) as the settings, templates and options read
# them.
pelmora_fuzz_target(edit_texts edit_texts_fuzzer.cpp LIBS pelmora_settings)
pelmora_fuzz_target(variants variants_fuzzer.cpp LIBS pelmora_settings)
pelmora_fuzz_target(insert_dcx insert_fuzzer.cpp LIBS pelmora_codecs pelmora_decoders
  DEFS PELMORA_FUZZ_DCX)
pelmora_fuzz_target(insert_tiff insert_fuzzer.cpp LIBS pelmora_codecs pelmora_decoders)
# The photo parsers: the EXIF walk of the readers and the photo library around exiv2 and lcms2.
pelmora_fuzz_target(exif_block exif_block_fuzzer.cpp LIBS pelmora_decoders)
pelmora_fuzz_target(photo_metadata photo_metadata_fuzzer.cpp LIBS pelmora_photo)
# The frame walks of animations: giflib's records and libwebp's frames composited by our code
# (disposal, blending, local palettes), page after page.
pelmora_reader_fuzzer(gif decoders/gif_reader.h makeGifReader)
pelmora_reader_fuzzer(webp decoders/webp_reader.h makeWebpReader)
# The PNG reader with our APNG chunk walk (acTL, fcTL, fdAT and their sequence), the frame PNGs
# made from it for libpng and the composition of the frames on the canvas.
pelmora_reader_fuzzer(apng decoders/png_reader.h makePngReader)
# The JPEG XL reader's wrapping of libjxl and its EXIF box.
pelmora_reader_fuzzer(jxl decoders/jxl_reader.h makeJxlReader)
# The JPEG 2000 reader's wrapping of OpenJPEG and its walk to the colour box of a JP2 header.
pelmora_reader_fuzzer(jpeg2000 decoders/jpeg2000_reader.h makeJpeg2000Reader)
# The language files: their text side is Qt Core code of the app, compiled in here so the
# target also builds where the app is not (the libFuzzer build).
find_package(Qt6 REQUIRED COMPONENTS Core)
pelmora_fuzz_target(language language_fuzzer.cpp LIBS pelmora_settings Qt6::Core
  SOURCES ${PROJECT_SOURCE_DIR}/src/app/shell/language_text.cpp
  ${PROJECT_SOURCE_DIR}/src/app/shell/message_table.cpp)
# The recognition of SVG and SVGZ by content, ours in front of librsvg.
pelmora_fuzz_target(svg_sniff svg_sniff_fuzzer.cpp LIBS pelmora_decoders)
# The text stamp: the reading of a text pattern, its EXIF fields and the shaping of any text.
pelmora_fuzz_target(text_stamp text_stamp_fuzzer.cpp LIBS pelmora_engine)
