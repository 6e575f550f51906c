# cmake -DPYTHON=... -DSCRIPT=make_icon.py -DICON=app_icon.ico -DOUT=drawn.ico -P check_icon.cmake
# Fails when the checked-in icon is not what the script draws.
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${OUT} RESULT_VARIABLE drawn)
if(NOT drawn EQUAL 0)
  message(FATAL_ERROR "${SCRIPT} failed (${drawn})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${ICON} ${OUT} RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${ICON} is not what ${SCRIPT} draws: run it again and check the file in")
endif()
