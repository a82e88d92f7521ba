# The demo project across configure runs, in a scratch folder: written when missing; a setting the user saved
# into it stays through the next runs, also when the template changes; a project the user never saved follows
# a changed template.
set(template ${WORK}/demo.vdebug.in)
set(project ${WORK}/firmware/demo.vdebug)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/firmware)
file(COPY_FILE ${TEMPLATE} ${template})

function(configure_step)
  execute_process(COMMAND ${CMAKE_COMMAND} -DDEMO_TEMPLATE=${template} -DDEMO_PROJECT=${project}
                          -DDEMO_GENERATED=${WORK}/generated/demo.vdebug -DTAVRIN_FIRMWARE_DIR=${WORK}/firmware
                          -P ${SCRIPT}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure step failed: ${err}")
  endif()
endfunction()

function(expect_project what has)
  file(READ ${project} text)
  string(FIND "${text}" "${has}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${what}: the project lacks \"${has}\":\n${text}")
  endif()
endfunction()

configure_step()
expect_project("written when missing" "File.Open (\"${WORK}/firmware/demo.elf\");")

# The user saves a setting into the project, as the trace settings dialog writes it back.
set(saved "  Project.SetTraceSource (\"Trace Buffer\");\n")
file(READ ${project} text)
string(REPLACE "  File.Open" "${saved}  File.Open" text "${text}")
file(WRITE ${project} "${text}")
configure_step()
configure_step()
expect_project("kept across configure runs" "${saved}")

file(APPEND ${template} "/* changed template */\n")
configure_step()
expect_project("kept when the template changes" "${saved}")

# Never saved into: the project follows the template.
file(REMOVE ${project})
configure_step()
file(APPEND ${template} "/* changed again */\n")
configure_step()
expect_project("follows a changed template" "/* changed again */")
