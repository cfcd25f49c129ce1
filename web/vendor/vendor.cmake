# The libraries the artifact preview pages load, copied from web/vendor/node_modules
# (scripts/bootstrap runs `npm ci` there) into <build>/vendor/<name>@<version>/, where
# ruvo-backend serves them. Only files a page fetches are copied: no sources, maps or tests.
set(RUVO_VENDOR_DIR ${CMAKE_BINARY_DIR}/vendor)
set(vendor_modules ${CMAKE_SOURCE_DIR}/web/vendor/node_modules)
file(READ ${CMAKE_SOURCE_DIR}/web/vendor/package.json vendor_manifest)

# name | files or folders (relative to the package), ';'-free so they can sit in a list.
set(vendor_packages
    "marked|marked.min.js,LICENSE.md"
    "react|umd/react.production.min.js,LICENSE"
    "react-dom|umd/react-dom.production.min.js,LICENSE"
    "@babel/standalone|babel.min.js,LICENSE"
    "mermaid|dist/mermaid.esm.min.mjs,dist/chunks/mermaid.esm.min/,LICENSE")

set(vendor_outputs "")
set(vendor_missing "")
foreach(entry ${vendor_packages})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 paths)
  string(JSON pinned GET "${vendor_manifest}" dependencies ${name})
  set(pkg ${vendor_modules}/${name})
  if(NOT EXISTS ${pkg}/package.json)
    list(APPEND vendor_missing ${name})
    continue()
  endif()
  file(READ ${pkg}/package.json installed_manifest)
  string(JSON installed GET "${installed_manifest}" version)
  if(NOT installed STREQUAL pinned)
    message(FATAL_ERROR "web/vendor: ${name} ${installed} is installed but ${pinned} is pinned; "
                        "run scripts/bootstrap")
  endif()
  string(REPLACE "," ";" paths "${paths}")
  foreach(rel ${paths})
    if(rel MATCHES "/$")
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${pkg}/${rel}*.mjs ${pkg}/${rel}*.js)
    else()
      set(found ${pkg}/${rel})
    endif()
    foreach(src ${found})
      file(RELATIVE_PATH inside ${pkg} ${src})
      set(dst ${RUVO_VENDOR_DIR}/${name}@${pinned}/${inside})
      add_custom_command(OUTPUT ${dst}
          COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${dst}
          DEPENDS ${src} VERBATIM)
      list(APPEND vendor_outputs ${dst})
    endforeach()
  endforeach()
endforeach()

if(vendor_missing)
  message(WARNING "web/vendor: ${vendor_missing} not installed; run scripts/bootstrap so that "
                  "artifact previews work offline")
endif()
add_custom_target(ruvo_vendor ALL DEPENDS ${vendor_outputs})
