# The install, as a Linux program installs: cmake --install BUILD [--prefix P],
# also staged with DESTDIR.
#
#   P/bin/BrevantPlayer                  the program
#   P/lib/BrevantPlayer/                 its libraries (the five deliverables,
#                                        the decoders, the deinterlacer, the
#                                        share client they load with them), the
#                                        registering tool, the desktop launcher
#                                        and the registration file
#   P/share/BrevantPlayer/               the help page
#   P/share/applications/, mime/packages/, icons/hicolor/   desktop integration
#
# The folder names are the ones the installed-location rule reads
# (platform/win32/include/win32/InstalledLocation.h). Nothing of the tests,
# tools or benches is installed.
#
# After the files are in place the libraries register themselves (regsvr runs
# their DllRegisterServer) into P/lib/BrevantPlayer/registry, which the
# install manifest lists, so "xargs rm < install_manifest.txt" removes it.
# Before such an uninstall, "P/lib/BrevantPlayer/regsvr -u" with the registered
# libraries (all but libShareClient.so) removes the entries themselves. A DESTDIR install only stages the files:
# the paths a library would register there are not where it will run, so the
# package's post-install step runs regsvr on the unpacked libraries.

set(BP_INSTALL_LIBDIR lib/BrevantPlayer)
set(BP_INSTALL_DATADIR share/BrevantPlayer)
set(BP_INSTALLED_LIBRARIES KVZSourceFilter KVZSplitterFilter KVZTransformFilter KVZIndexer Varnell
    bp_filter_module_qhi-ffdshow bp_filter_module_QHVideoDecoder bp_filter_module_QHAudioDecoder
    bp_filter_module_Fieldmix)

install(TARGETS BrevantPlayer RUNTIME DESTINATION bin)
install(TARGETS ${BP_INSTALLED_LIBRARIES} platform_smb_client LIBRARY DESTINATION ${BP_INSTALL_LIBDIR})
# The libraries that open share names find the share client beside them.
set_target_properties(KVZSourceFilter KVZSplitterFilter KVZIndexer PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS regsvr RUNTIME DESTINATION ${BP_INSTALL_LIBDIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/player/desktop/open-recording DESTINATION ${BP_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/player/ui/help/BrevantPlayer.html DESTINATION ${BP_INSTALL_DATADIR})
install(FILES ${CMAKE_SOURCE_DIR}/player/desktop/brevantplayer.xml DESTINATION share/mime/packages)

set(BP_INSTALLED_LIBRARY_FILES "")
foreach(target IN LISTS BP_INSTALLED_LIBRARIES)
  list(APPEND BP_INSTALLED_LIBRARY_FILES "$<TARGET_FILE_NAME:${target}>")
endforeach()

# What only the install knows: the final prefix (for the launcher's path in
# the desktop entry), the icon files the program draws, the registration.
# The helpers run from the build tree or the install tree, so a sanitizer
# build's leak check at their exit is turned off.
install(CODE "
  get_filename_component(bp_prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  set(bp_stage \"\$ENV{DESTDIR}\${bp_prefix}\")
  set(bp_env \"${CMAKE_COMMAND}\" -E env ASAN_OPTIONS=detect_leaks=0)

  # The desktop entry starts the launcher by its absolute path; characters
  # the entry would have to escape are refused rather than written wrongly.
  if(bp_prefix MATCHES \"[\\\"`$\\\\\\\\%]\" OR bp_prefix MATCHES \"\\n\")
    message(FATAL_ERROR \"The install prefix \${bp_prefix} holds a character a desktop entry cannot name (\\\" \\\\ ` $ %); choose another prefix.\")
  endif()
  set(BP_OPEN_RECORDING \"\${bp_prefix}/${BP_INSTALL_LIBDIR}/open-recording\")
  set(bp_entry \"\${bp_stage}/share/applications/brevantplayer.desktop\")
  message(STATUS \"Installing: \${bp_entry}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/player/desktop/brevantplayer.desktop.in\" \"\${bp_entry}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${bp_entry}\")

  execute_process(COMMAND \${bp_env} \"$<TARGET_FILE:player_icon_writer>\" \"\${bp_stage}/share/icons/hicolor\" brevantplayer
                  RESULT_VARIABLE bp_result OUTPUT_VARIABLE bp_icons)
  if(NOT bp_result EQUAL 0)
    message(FATAL_ERROR \"The program's icon could not be written into \${bp_stage}/share/icons/hicolor (exit \${bp_result}).\")
  endif()
  string(REPLACE \"\\n\" \";\" bp_icons \"\${bp_icons}\")
  foreach(bp_icon IN LISTS bp_icons)
    if(bp_icon)
      message(STATUS \"Installing: \${bp_icon}\")
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${bp_icon}\")
    endif()
  endforeach()

  set(bp_libdir \"\${bp_stage}/${BP_INSTALL_LIBDIR}\")
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    set(bp_libraries \"\")
    foreach(bp_file ${BP_INSTALLED_LIBRARY_FILES})
      list(APPEND bp_libraries \"\${bp_libdir}/\${bp_file}\")
    endforeach()
    execute_process(COMMAND \${bp_env} \"\${bp_libdir}/regsvr\" \${bp_libraries} RESULT_VARIABLE bp_result)
    if(NOT bp_result EQUAL 0)
      message(FATAL_ERROR \"The installed libraries could not be registered in \${bp_libdir}/registry (regsvr exit \${bp_result}); the program would not run as installed.\")
    endif()
    message(STATUS \"Registered: \${bp_libdir}/registry\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${bp_libdir}/registry\" \"\${bp_libdir}/registry.lock\")
    # The desktop's caches of the prefix learn the new type and its program
    # (a package's triggers do this for a staged install).
    foreach(bp_update IN ITEMS \"update-mime-database;share/mime\" \"update-desktop-database;share/applications\")
      list(GET bp_update 0 bp_tool)
      list(GET bp_update 1 bp_folder)
      find_program(bp_tool_path \${bp_tool})
      if(bp_tool_path)
        execute_process(COMMAND \"\${bp_tool_path}\" \"\${bp_stage}/\${bp_folder}\" RESULT_VARIABLE bp_result
                        OUTPUT_VARIABLE bp_output ERROR_VARIABLE bp_output)
        if(NOT bp_result EQUAL 0)
          message(WARNING \"\${bp_tool} \${bp_stage}/\${bp_folder} failed (exit \${bp_result}); the desktop may not offer the player for recordings until it is run: \${bp_output}\")
        endif()
      endif()
      unset(bp_tool_path CACHE)
      unset(bp_tool_path)
    endforeach()
  else()
    set(bp_libraries \"\")
    foreach(bp_file ${BP_INSTALLED_LIBRARY_FILES})
      string(APPEND bp_libraries \" \${bp_prefix}/${BP_INSTALL_LIBDIR}/\${bp_file}\")
    endforeach()
    message(STATUS \"Not registered (staged with DESTDIR): after unpacking, run \${bp_prefix}/${BP_INSTALL_LIBDIR}/regsvr\${bp_libraries}\")
  endif()
")
