# Build-time embedding of page-side files.
#
# velto_embed_text(<target> <dir> <namespace>): every *.js file of <dir> becomes
#   a constant k<Name>Js (std::string_view) in <namespace>, declared in
#   generated/<target>.h; <target> is a static library to link.
# velto_embed_assets(<target> <dir>): index.html, home.js and style.css of <dir>
#   are Brotli-compressed, with the CSP hash-source of home.js computed from the
#   exact bytes served; declared in generated/<target>.h.

set(VELTO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake)

function(velto_embed_text target dir namespace)
  file(GLOB files CONFIGURE_DEPENDS ${dir}/*.js)
  velto_embed_files(${target} ${namespace} ${files})
endfunction()

# velto_embed_files(<target> <namespace> <files>...): like velto_embed_text for
# a list of files of any kind (k<Name> from the file name: "128x128.png" gives
# k128x128Png).
function(velto_embed_files target namespace)
  set(files ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  add_custom_command(
    OUTPUT ${out_dir}/${target}.h ${out_dir}/${target}.cpp
    COMMAND ${CMAKE_COMMAND} -DMODE=text -DTARGET=${target} -DNAMESPACE=${namespace}
            -DOUT_DIR=${out_dir} "-DFILES=${files}" -P ${VELTO_EMBED_SCRIPT}
    DEPENDS ${files} ${VELTO_EMBED_SCRIPT}
    VERBATIM)
  add_library(${target} STATIC ${out_dir}/${target}.cpp)
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()

function(velto_embed_assets target dir)
  set(files ${dir}/index.html ${dir}/home.js ${dir}/style.css)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  add_custom_command(
    OUTPUT ${out_dir}/${target}.h ${out_dir}/${target}.cpp
    COMMAND ${CMAKE_COMMAND} -DMODE=assets -DTARGET=${target} -DNAMESPACE=velto::app::assets
            -DOUT_DIR=${out_dir} "-DFILES=${files}" -DBROTLI=${BROTLI_TOOL} -P ${VELTO_EMBED_SCRIPT}
    DEPENDS ${files} ${VELTO_EMBED_SCRIPT}
    VERBATIM)
  add_library(${target} STATIC ${out_dir}/${target}.cpp)
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
