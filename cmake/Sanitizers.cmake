if(VELMORINE_SANITIZE STREQUAL "thread")
  # ThreadSanitizer: every library and test is instrumented, so that a race between queues is
  # seen wherever one of its two sides runs. g++ warns at each of Asio's fences that the
  # sanitizer does not see them (-Wtsan); that warning is not about our code.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
elseif(VELMORINE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VELMORINE_FUZZ)
  # Every library is instrumented for coverage; only the fuzz targets link the driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
