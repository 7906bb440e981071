# cmake -DTHREE_DIR=... -DDESTINATION=... -P copy_three.cmake: three.js's
# module build, its OrbitControls and its licence, from the npm cache.
set(sources ${THREE_DIR}/build/three.module.js ${THREE_DIR}/build/three.core.js
            ${THREE_DIR}/examples/jsm/controls/OrbitControls.js ${THREE_DIR}/LICENSE)
foreach(source ${sources})
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "The viewer page needs three.js from the npm cache, and ${source} is missing: "
                        "run scripts/install-deps.sh (it installs three into ${THREE_DIR}/..), "
                        "or set ZUMAVO_NODE_CACHE to the folder it installed into, then build again.")
  endif()
endforeach()
file(COPY ${sources} DESTINATION ${DESTINATION})
