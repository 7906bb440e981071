# What the pytest-run tests (tests/python, tests/relay_receivers) do when this
# interpreter, ZUMAVO_PYTHON3, lacks their packages: a plain build says so and
# leaves them out; one that requires them (the dev preset) fails.
option(ZUMAVO_REQUIRE_PYTHON_TESTS
       "Fail (a failing test, or at configure) when the Python tests cannot run for want of packages" OFF)

# The modules this interpreter lacks, of those named.
function(zumavo_missing_python_modules out)
  execute_process(
    COMMAND ${ZUMAVO_PYTHON3} -c [[
import importlib, sys
missing = []
for name in sys.argv[1:]:
    try:
        importlib.import_module(name)
    except Exception:
        missing.append(name)
print(" ".join(missing))
]] ${ARGN}
    OUTPUT_VARIABLE missing OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

# Where packages are missing, a plain build says so and goes on; one that
# requires the Python tests gets a test that fails, saying what to install.
function(zumavo_python_tests_cannot_run test_name what)
  if(ZUMAVO_REQUIRE_PYTHON_TESTS)
    add_test(NAME ${test_name} COMMAND ${ZUMAVO_PYTHON3} -c "import sys; sys.exit(sys.argv[1])"
                                       "${what}; scripts/install-deps.sh installs them")
    set_tests_properties(${test_name} PROPERTIES LABELS python)
  else()
    message(STATUS "${what}")
  endif()
endfunction()
