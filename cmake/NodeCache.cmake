# ZUMAVO_NODE_MODULES: the npm packages scripts/install-deps.sh keeps (three.js,
# three-vrm, ws), in ZUMAVO_NODE_CACHE or the user's cache folder, as it puts them.
if(NOT "$ENV{ZUMAVO_NODE_CACHE}" STREQUAL "")
  set(ZUMAVO_NODE_MODULES "$ENV{ZUMAVO_NODE_CACHE}/node_modules")
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(ZUMAVO_NODE_MODULES "$ENV{XDG_CACHE_HOME}/zumavo/node/node_modules")
else()
  set(ZUMAVO_NODE_MODULES "$ENV{HOME}/.cache/zumavo/node/node_modules")
endif()
