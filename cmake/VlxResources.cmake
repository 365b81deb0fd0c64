# vlx_add_resources(<target> <folder>): the PNG files of <folder> become the
# target's image resources, in a table registered when the module loads.
# Names: bitmap_<id>[_<depth>bpp].png and icon_<id>.png (depth 1, 4, 8, 24 or
# 32; without it a bitmap is 24-bit).
set(VLX_RESOURCES_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/VlxResourcesGenerate.cmake)
function(vlx_add_resources target folder)
  get_filename_component(folder ${folder} ABSOLUTE)
  file(GLOB pngs CONFIGURE_DEPENDS ${folder}/*.png)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  string(REPLACE ";" "|" pngArg "${pngs}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DFILES=${pngArg}" -P ${VLX_RESOURCES_GENERATOR}
    DEPENDS ${pngs} ${VLX_RESOURCES_GENERATOR}
    COMMENT "Image resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
