# Building for Windows: the Win32 API level the port layer calls on
# (CancelIoEx, inet_pton: Windows 8 and later), wide-character calls, no
# min/max macros. MSVC reads the sources as UTF-8 (the texts are Chinese)
# and reports the C++ standard it compiles.
if(WIN32)
  add_compile_definitions(_WIN32_WINNT=0x0602 WINVER=0x0602 UNICODE _UNICODE NOMINMAX)
  if(MSVC)
    add_compile_options(/utf-8 /permissive- /Zc:__cplusplus /EHsc)
  endif()
endif()
