# Warnings for the project's own targets. CI turns them into errors.
add_library(posmaint_warnings INTERFACE)
if(MSVC)
  target_compile_options(posmaint_warnings INTERFACE /W4)
  if(POSMAINT_WERROR)
    target_compile_options(posmaint_warnings INTERFACE /WX)
  endif()
else()
  target_compile_options(posmaint_warnings INTERFACE -Wall -Wextra -Wpedantic)
  if(POSMAINT_WERROR)
    target_compile_options(posmaint_warnings INTERFACE -Werror)
  endif()
endif()
target_compile_definitions(posmaint_warnings INTERFACE
  QT_NO_CONTEXTLESS_CONNECT
  QT_DISABLE_DEPRECATED_UP_TO=0x060400
  QT_NO_KEYWORDS)
