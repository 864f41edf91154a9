# Fails when a test named for a label is no test, or a label picks no test:
# a case renamed or removed would otherwise lose its label without a word, and
# the quick run would take it again.
# Called with CTEST, BUILD_DIR, CASES (the GoogleTest cases given labels,
# joined by "|") and LABELS (every label).
string(REPLACE "|" ";" CASES "${CASES}")
set(problems "")
foreach(label IN LISTS LABELS)
  execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} -N -L "^${label}$"
                  OUTPUT_VARIABLE listed RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ctest -N -L ${label} failed:\n${listed}")
  endif()
  if(NOT listed MATCHES "Test +#[0-9]+: ")
    list(APPEND problems "no test has the label ${label}")
  endif()
  set(listed_${label} "${listed}")
endforeach()
execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} -N OUTPUT_VARIABLE all)
foreach(case IN LISTS CASES)
  string(REPLACE "." "\\." pattern "${case}")
  if(NOT all MATCHES "Test +#[0-9]+: ${pattern}\n")
    list(APPEND problems "${case} is given a label but is no test")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " report)
  message(FATAL_ERROR "The test labels are wrong:\n  ${report}")
endif()
foreach(label IN LISTS LABELS)
  string(REGEX MATCHALL "Test +#[0-9]+: " tests "${listed_${label}}")
  list(LENGTH tests count)
  message(STATUS "${label}: ${count} tests")
endforeach()
