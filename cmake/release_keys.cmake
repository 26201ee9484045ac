# Refuses a VORLAN_RELEASE_KEYS entry that is no Ed25519 public key: a mistyped key would make the
# launcher refuse every release, so the build says so, not the players' machines. Included by the
# build; the tests run it alone: cmake -DVORLAN_RELEASE_KEYS=... -P cmake/release_keys.cmake
string(REPLACE "," ";" release_keys "${VORLAN_RELEASE_KEYS}")
foreach(key IN LISTS release_keys)
  string(STRIP "${key}" key)
  # 32 bytes are 44 base64 characters, the last one '=' (CMake's regular expressions count no {n}).
  string(LENGTH "${key}" key_length)
  if(NOT key_length EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
    message(FATAL_ERROR "VORLAN_RELEASE_KEYS: '${key}' is no Ed25519 public key (base64 of 32 bytes, as vorlan-publish keygen prints it)")
  endif()
endforeach()
