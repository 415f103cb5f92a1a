# SPDX-License-Identifier: MIT
# Runs the demo on an empty data folder and prints its output and exit status, so that
# CTest can check both the lines and the status of a run that must fail.
execute_process(COMMAND ${PROGRAM} --offscreen --frames 5 --data ${FOLDER}
                WORKING_DIRECTORY ${FOLDER}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
message("${out}${err}exit status ${status}")
