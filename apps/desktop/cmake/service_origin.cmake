# Checks QIM_SERVICE_ORIGIN: https://host or https://host:port and nothing else. Included by the
# program's build; on its own: cmake -DQIM_SERVICE_ORIGIN=... -P service_origin.cmake.
# The app address, the update endpoint and the content security policy are built from the origin
# as it is written, and the client refuses an update endpoint that is not https: a slip here
# would be met only when the client starts, so it stops the build now.
set(_origin_host "[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*")
set(_origin_port "")
if(QIM_SERVICE_ORIGIN MATCHES ":([0-9]+)$")
  set(_origin_port ${CMAKE_MATCH_1})
endif()
if(NOT QIM_SERVICE_ORIGIN MATCHES "^https://${_origin_host}(:[1-9][0-9]*)?$"
   OR _origin_port GREATER 65535 OR _origin_port EQUAL 443)
  message(FATAL_ERROR "QIM_SERVICE_ORIGIN is \"${QIM_SERVICE_ORIGIN}\": it must be https://host "
                      "or https://host:port and nothing else (a host name in lower case, a port "
                      "from 1 to 65535 other than 443, no path, no slash at the end)")
endif()
