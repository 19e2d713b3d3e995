# Runs installscript-host the way a script author does and checks its exit
# status and what it prints. Called by ctest with:
#   SCENARIO       which check to run (see the end of this file)
#   HOST           the host executable; EMULATOR runs it when it is a Windows program
#   NOT_A_LIBRARY  a shared library of the build that lacks the library's exports
#   EXAMPLES       the examples folder of the source tree
#   FIXTURES       the test fixtures folder of the source tree
#   EXITWITH       the exitwith test program (exits with the code it is given)
#   TESTCLIENT     the test client library, which a run loads as the running client
#   WORK           a folder of this test's own, emptied first
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# On POSIX the library keeps its registry in this file instead of the user's.
set(ENV{KORVA_REGISTRY_FILE} "${WORK}/registry.reg")

# run_host(EXIT <status> [LEAVES_SERVICE] [MATCH <regex>...] [NO_MATCH <regex>...] [ALLOW <regex>...]
#          ARGS <arguments>...)
# Runs the host and fails the test unless it exits with <status> and its
# standard output and error together match every MATCH and no NO_MATCH. Text
# matching an ALLOW is taken out before the NO_MATCH checks. LEAVES_SERVICE:
# the host may end while the service it launched runs on; its output goes
# through files, since a pipe would wait for the service too.
function(run_host)
  cmake_parse_arguments(PARSE_ARGV 0 RUN "LEAVES_SERVICE" "EXIT" "MATCH;NO_MATCH;ALLOW;ARGS")
  if(RUN_LEAVES_SERVICE)
    execute_process(COMMAND ${EMULATOR} "${HOST}" ${RUN_ARGS}
      RESULT_VARIABLE status OUTPUT_FILE "${WORK}/host.out" ERROR_FILE "${WORK}/host.err")
    file(READ "${WORK}/host.out" out)
    file(READ "${WORK}/host.err" err)
  else()
    execute_process(COMMAND ${EMULATOR} "${HOST}" ${RUN_ARGS}
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  endif()
  set(all "${out}${err}")
  set(checked "${all}")
  foreach(regex IN LISTS RUN_ALLOW)
    string(REGEX REPLACE "${regex}" "" checked "${checked}")
  endforeach()
  string(REPLACE ";" " " shown "${RUN_ARGS}")
  if(NOT status STREQUAL RUN_EXIT)
    message(FATAL_ERROR "installscript-host ${shown}\nexited with ${status}, expected ${RUN_EXIT}\n"
                        "--- stdout:\n${out}\n--- stderr:\n${err}")
  endif()
  foreach(regex IN LISTS RUN_MATCH)
    if(NOT all MATCHES "${regex}")
      message(FATAL_ERROR "installscript-host ${shown}\nprinted nothing matching '${regex}'\n"
                          "--- stdout:\n${out}\n--- stderr:\n${err}")
    endif()
  endforeach()
  foreach(regex IN LISTS RUN_NO_MATCH)
    if(checked MATCHES "${regex}")
      message(FATAL_ERROR "installscript-host ${shown}\nprinted '${CMAKE_MATCH_0}', which it must not\n"
                          "--- stdout:\n${out}\n--- stderr:\n${err}")
    endif()
  endforeach()
  set(host_stdout "${out}" PARENT_SCOPE)
  set(host_stderr "${err}" PARENT_SCOPE)
endfunction()

# Fails the test unless the file exists and (when given) holds the regex.
function(expect_file path)
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "expected the file ${path}")
  endif()
  if(ARGC GREATER 1)
    file(READ "${path}" content)
    if(NOT content MATCHES "${ARGV1}")
      message(FATAL_ERROR "${path} does not hold '${ARGV1}':\n${content}")
    endif()
  endif()
endfunction()

# No client runs here: the connection reports that it found none (the host
# explains the report), and that report is the only one allowed.
set(no_client "[^\n]*Assertion Failed: ClientAPI_Init: InternalAPI_Init_Internal returned NULL\\.\r?\n")
set(service_ran "the service ended after [0-9.]+ s and removed the file: every item was done")

if(SCENARIO STREQUAL "help")
  run_host(EXIT 0 ARGS --help
    MATCH "usage: installscript-host" "\n  install " "\n  uninstall " "\n  string " "\n  languages "
          "\n  wait " "\n  registry " "\n  check " "--app-id N" "--install-dir DIR" "--script FILE" "--section S" "--key K" "--size N"
          "--timeout SECONDS" "--no-wait" "--library PATH" "Exit status")
  # Without arguments the usage goes with the status of bad arguments.
  run_host(EXIT 2 ARGS MATCH "usage: installscript-host")
  if(NOT EMULATOR)
    run_host(EXIT 0 ARGS install -h MATCH "usage: installscript-host")
  endif()

elseif(SCENARIO STREQUAL "bad-arguments")
  # Each row: the message expected as the one line on standard error, then
  # the arguments, separated by '|'. Status 2 and no library loaded for all.
  # The parser is the same code on every build, so under an emulator, where
  # each start takes seconds, the first rows stand for the rest.
  set(run "--app-id|70|--install-dir|${WORK}|--script|${WORK}/installscript.kv")
  set(rows
    "^installscript-host: unknown subcommand 'frobnicate' \\(try --help\\)\n$|frobnicate"
    "invalid app ID 'seventy'|install|--app-id|seventy|--install-dir|a|--script|b"
    "'install' needs --app-id|install|--install-dir|a|--script|b"
    "unknown option '--colour'|install|${run}|--colour"
    "unexpected argument 'extra'|install|${run}|extra"
    "option --timeout needs a value|install|${run}|--timeout"
    "invalid app ID '-1'|install|--app-id|-1|--install-dir|a|--script|b"
    "invalid app ID '4294967296'|install|--app-id=4294967296|--install-dir|a|--script|b"
    "'string' needs --section|string|${run}|--key|title"
    "invalid size '0'|string|${run}|--section|S|--key|K|--size|0"
    "option --app-id does not apply to 'languages'|languages|${run}"
    "option --no-wait does not apply to 'wait'|wait|--install-dir|a|--no-wait"
    "invalid timeout '1.5'|wait|--install-dir|a|--timeout|1.5"
    "'wait' needs --install-dir|wait"
    "option --trace does not apply to 'string'|string|${run}|--section|S|--key|K|--trace|t.log"
    "no subcommand given|--timeout|1"
    "option --no-wait takes no value|install|${run}|--no-wait=1"
    # Options before the subcommand's name are its own, their values skipped.
    "option --app-id does not apply to 'languages'|--app-id|70|languages|--script|b"
    "'string' needs --key|--section|S|string|${run}")
  if(EMULATOR)
    list(SUBLIST rows 0 3 rows)
  endif()
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" row "${row}")
    list(POP_FRONT row message)
    run_host(EXIT 2 ARGS ${row} MATCH "${message}" NO_MATCH "library:")
  endforeach()

elseif(SCENARIO STREQUAL "missing-library")
  run_host(EXIT 3 ARGS languages --script "${EXAMPLES}/hello/installscript.kv" --library "${WORK}/no-such-library.dll"
    MATCH "installscript-host: cannot load library [^\n]*no-such-library.dll: [^\n]" NO_MATCH "GetInstall")

elseif(SCENARIO STREQUAL "missing-export")
  run_host(EXIT 3 ARGS languages --script "${EXAMPLES}/hello/installscript.kv" --library "${NOT_A_LIBRARY}"
    MATCH "installscript-host: library [^\n]*brendo_s[^\n]* has no export RunInstallScript" NO_MATCH "GetInstall")

elseif(SCENARIO STREQUAL "example-hello")
  # The hello example, which uses every section, installed into a copy of its
  # folder, installed again, asked for its languages and a text, and
  # uninstalled. The install hands its setup program to the service, which
  # runs it and removes the deferred-run file; the second install finds the
  # run-once records and defers nothing; the uninstall runs its own program
  # and deletes the files it lists. The application ID is new on every run,
  # so that run-once records of earlier runs (in a Windows registry that
  # outlives the test) cannot make entries skip.
  file(COPY "${EXAMPLES}/hello/" DESTINATION "${WORK}/game")
  string(TIMESTAMP seconds "%s" UTC)
  math(EXPR app_id "1000000000 + ${seconds} % 1000000000")
  set(run --app-id ${app_id} --install-dir "${WORK}/game" --script "${WORK}/game/installscript.kv")

  run_host(EXIT 0 ARGS install ${run} --timeout 60
    MATCH "RunInstallScript\\(host file system, app ID ${app_id}, install folder \"[^\"]*game\", script \"[^\"]*installscript.kv\"\\)"
          "client folder: [^\n]*the service [^\n]*KorvaService[^\n]* is there"
          "RunInstallScript returned true" "installscript-host: \\(no running client was found"
          "summary:\r?\n  result: install succeeded[^\n]*\r?\n  failure reports: none\r?\n"
          "deferred run: [^\n]*runprocess.kvt was written" "${service_ran}"
    ALLOW "${no_client}"
    NO_MATCH "Assertion Failed" "KeyValues Error")
  expect_file("${WORK}/game/runtime-setup.log" "Hello runtime set up in")
  expect_file("${WORK}/game/cfg/hello.cfg")
  foreach(gone game/runprocess.kvt game/docs/old-notes.txt)
    if(EXISTS "${WORK}/${gone}")
      message(FATAL_ERROR "the install left ${WORK}/${gone}")
    endif()
  endforeach()

  run_host(EXIT 0 ARGS install ${run} --timeout 60
    MATCH "failure reports: none" "deferred run: nothing was deferred"
    ALLOW "${no_client}" NO_MATCH "Assertion Failed" "was written")
  run_host(EXIT 0 ARGS string ${run} --section Strings --key title
    ALLOW "${no_client}" NO_MATCH "Assertion Failed"
    MATCH "GetInstallScriptString\\([^\n]*section \"Strings\", key \"title\"" "GetInstallScriptString returned true")
  run_host(EXIT 0 ARGS languages --script "${WORK}/game/installscript.kv"
    MATCH "GetInstallScriptSupportedLanguages returned [0-9]+ languages?\n +0  english\n")

  run_host(EXIT 0 ARGS uninstall ${run} --timeout 60
    MATCH "RunInstallScriptCleanUp returned false: every undo step succeeded"
          "result: uninstall succeeded" "failure reports: none" "${service_ran}"
    ALLOW "${no_client}"
    NO_MATCH "Assertion Failed" "KeyValues Error")
  expect_file("${WORK}/game/hello-uninstalled.log" "Hello uninstalled from")
  foreach(gone cfg/hello.cfg readme.txt runprocess.kvt)
    if(EXISTS "${WORK}/game/${gone}")
      message(FATAL_ERROR "the uninstall left ${WORK}/game/${gone}")
    endif()
  endforeach()
  if(EMULATOR)
    foreach(key "HKLM\\Software\\Nimbel\\Korva\\Apps\\${app_id}" "HKCU\\Software\\Nimbel\\Korva\\Apps\\${app_id}")
      execute_process(COMMAND ${EMULATOR} reg delete "${key}" /f OUTPUT_QUIET ERROR_QUIET)
    endforeach()
  endif()

elseif(SCENARIO STREQUAL "example-runprocess")
  # The runtime example: the install hands its setup to the service, which
  # records the run under the key HasRunKey names; a second install finds
  # the record and defers nothing; the uninstall runs the clean-up. A
  # Windows registry outlives the test, so a record of an earlier run goes
  # first.
  file(COPY "${EXAMPLES}/runprocess/" DESTINATION "${WORK}/game")
  set(run --app-id 9002 --install-dir "${WORK}/game" --script "${WORK}/game/installscript.kv")
  set(runtime_key "HKLM\\Software\\Hello Example\\Runtime")
  if(EMULATOR)
    execute_process(COMMAND ${EMULATOR} reg delete "${runtime_key}" /f OUTPUT_QUIET ERROR_QUIET)
  endif()
  run_host(EXIT 0 ARGS install ${run} --timeout 60
    MATCH "failure reports: none" "${service_ran}" ALLOW "${no_client}" NO_MATCH "Assertion Failed")
  expect_file("${WORK}/game/setup.log" "Hello runtime set up")
  run_host(EXIT 0 ARGS install ${run} --timeout 60
    MATCH "deferred run: nothing was deferred" ALLOW "${no_client}" NO_MATCH "Assertion Failed")
  run_host(EXIT 0 ARGS uninstall ${run} --timeout 60
    MATCH "result: uninstall succeeded" "${service_ran}" ALLOW "${no_client}" NO_MATCH "Assertion Failed")
  if(EXISTS "${WORK}/game/setup.log")
    message(FATAL_ERROR "the uninstall's clean-up left ${WORK}/game/setup.log")
  endif()
  if(EMULATOR)
    execute_process(COMMAND ${EMULATOR} reg delete "${runtime_key}" /f OUTPUT_QUIET ERROR_QUIET)
  endif()

elseif(SCENARIO STREQUAL "client-folder")
  # The calls run in the client folder given with --client-dir, and the
  # library launches the service found there. A folder without the service:
  # the install fails, the summary says why, and the deferred-run file stays
  # for the service to take later.
  file(COPY "${EXAMPLES}/hello/" DESTINATION "${WORK}/game")
  file(MAKE_DIRECTORY "${WORK}/client")
  string(TIMESTAMP seconds "%s" UTC)
  math(EXPR app_id "1000000000 + ${seconds} % 1000000000")
  set(run --app-id ${app_id} --install-dir "${WORK}/game" --script "${WORK}/game/installscript.kv")
  run_host(EXIT 1 ARGS install ${run} --client-dir "${WORK}/client" --timeout 10
    MATCH "client folder: [^\n]*client \\(the current folder of the calls; the service [^\n]* is missing"
          "result: install failed"
          "runprocess.kvt was written, but the service could not be launched \\(failed[^\n]*\\); the file stays"
          "launches bin.KorvaService[^\n]* from the client folder [^\n]*client\\)")
  expect_file("${WORK}/game/runprocess.kvt" "\"Run Process\"")
  run_host(EXIT 2 ARGS install ${run} --client-dir "${WORK}/no-such-folder"
    MATCH "cannot enter the client folder [^\n]*no-such-folder" NO_MATCH "RunInstallScript\\(")
  if(NOT EMULATOR)
    # A service that does not end: the wait gives up after --timeout and the
    # install fails; without a terminal the progress comes as plain lines.
    file(MAKE_DIRECTORY "${WORK}/client/bin")
    file(WRITE "${WORK}/client/bin/KorvaService" "#!/bin/sh\nexec sleep 3\n")
    file(CHMOD "${WORK}/client/bin/KorvaService" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    run_host(EXIT 1 ARGS install ${run} --client-dir "${WORK}/client" --timeout 1
      MATCH "IsInstallScriptDone still returned false after 1\\.[0-9] s"
            "the service has not ended after [0-9.]+ s; 'installscript-host wait --install-dir [^\n]*game' waits for it"
      NO_MATCH "waiting for the deferred run: [0-9]+ s")
  endif()

elseif(SCENARIO STREQUAL "registry")
  # A key with values of every kind and a sub-key, written as a REGEDIT4 file:
  # the registry store itself on POSIX, imported into Wine's registry by its
  # registry editor. Shown whole and by one of its keys.
  set(key "HKEY_CURRENT_USER\\Software\\Nimbel\\KorvaHostTest")
  set(values "REGEDIT4\r\n\r\n[${key}]\r\n\"Text\"=\"say \\\"hi\\\"\"\r\n"
    "\"Count\"=dword:0000002a\r\n\r\n[${key}\\Sub]\r\n\"Bytes\"=hex:01,02,ff\r\n"
    "\"Path\"=hex(2):25,54,45,4d,50,25,5c,78,00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Nimbel\\KorvaHostTestOther]\r\n\"o\"=dword:1\r\n")
  if(EMULATOR)
    # The same text, imported by Wine's registry editor.
    file(WRITE "${WORK}/values.reg" ${values})
    execute_process(COMMAND ${EMULATOR} reg delete "${key}" /f OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${EMULATOR} reg import "${WORK}/values.reg" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "reg import ${WORK}/values.reg failed: ${status}")
    endif()
  else()
    file(WRITE "$ENV{KORVA_REGISTRY_FILE}" ${values})
  endif()

  set(shown "\\[HKEY_CURRENT_USER\\\\Software\\\\Nimbel\\\\KorvaHostTest\\]\r?\n"
            "  \"Text\" REG_SZ \"say \\\\\"hi\\\\\"\"\r?\n"
            "  \"Count\" REG_DWORD 0x0000002a \\(42\\)\r?\n"
            "\\[HKEY_CURRENT_USER\\\\Software\\\\Nimbel\\\\KorvaHostTest\\\\Sub\\]\r?\n"
            "  \"Bytes\" REG_BINARY 3 bytes 01 02 ff\r?\n"
            "  \"Path\" REG_EXPAND_SZ \"%TEMP%\\\\\\\\x\"\r?\n")
  run_host(EXIT 0 ARGS registry HKCU\\Software\\Nimbel\\KorvaHostTest\\ MATCH ${shown} NO_MATCH "KorvaHostTestOther")
  run_host(EXIT 1 ARGS registry "HKCU\\Software\\Nimbel\\KorvaHostTest\\Missing"
    MATCH "no key HKEY_CURRENT_USER\\\\Software\\\\Nimbel\\\\KorvaHostTest\\\\Missing")
  # The rest is the same code on every build: under an emulator, where each
  # start takes seconds, it runs on POSIX only.
  if(NOT EMULATOR)
    # Without a key, the whole store.
    run_host(EXIT 0 ARGS registry MATCH "registry store: [^\n]*registry.reg" ${shown}
      "\\[HKEY_CURRENT_USER\\\\Software\\\\Nimbel\\\\KorvaHostTestOther\\]\r?\n  \"o\" REG_DWORD 0x00000001")
    # Root and key names in any letter case; the key is shown as asked for.
    run_host(EXIT 0 ARGS registry hkey_current_user\\software\\nimbel\\korvahosttest
      MATCH "\\[HKEY_CURRENT_USER\\\\software\\\\nimbel\\\\korvahosttest\\\\Sub\\]" "REG_DWORD 0x0000002a")
    run_host(EXIT 2 ARGS registry "HKU\\Software" MATCH "'HKU\\\\Software' does not begin with a registry root")
    run_host(EXIT 2 ARGS registry HKCU extra MATCH "unexpected argument 'extra'")
  endif()
  if(EMULATOR)
    execute_process(COMMAND ${EMULATOR} reg delete "${key}" /f OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${EMULATOR} reg delete "HKEY_CURRENT_USER\\Software\\Nimbel\\KorvaHostTestOther" /f OUTPUT_QUIET ERROR_QUIET)
  endif()

elseif(SCENARIO STREQUAL "check-clean")
  # The examples pass: no error, exit 0, no library loaded and nothing written
  # (on POSIX the registry store would appear in WORK).
  run_host(EXIT 0 ARGS check "${EXAMPLES}/hello/installscript.kv"
    MATCH "installscript.kv: 0 errors, 0 warnings\r?\n$" NO_MATCH "library:" ": (error|warning):")
  run_host(EXIT 0 ARGS check "${EXAMPLES}/runprocess/installscript.kv"
    MATCH "installscript.kv: 0 errors, [0-9]+ warnings?\r?\n$" NO_MATCH ": error:")
  if(EXISTS "$ENV{KORVA_REGISTRY_FILE}")
    message(FATAL_ERROR "check wrote the registry store $ENV{KORVA_REGISTRY_FILE}")
  endif()
  if(NOT EMULATOR)
    run_host(EXIT 2 ARGS check MATCH "'check' needs a script file")
    run_host(EXIT 2 ARGS check a.kv b.kv MATCH "unexpected argument 'b.kv'")
    run_host(EXIT 1 ARGS check "${WORK}/missing.kv" MATCH "missing.kv: error: cannot read the file")
  endif()

elseif(SCENARIO STREQUAL "check-errors")
  # One of each mistake, each reported on its own line. Rows: line, kind and
  # the start of the text, separated by '|'. The summary counts them all, so
  # no other finding slips in.
  set(rows
    "7|error|entry 'Software.Example.NoRoot' of 'Registry' is not a registry key path"
    "19|error|'deutsch' in a \"string\" block is not a language name"
    "26|error|unknown section 'Registy' \\(nearest known section: 'Registry'\\)"
    "36|error|'SrcFile 1' in 'Readme' has no 'DstFile 1' to copy to"
    "44|error|'SrcFolderMaps' in 'Maps' has no 'DstFolderMaps' to copy to"
    "51|error|HasRunKey 'Software.Example.Runtime' of 'Setup' is not a registry key path"
    "52|error|'process1' has no command line: its command key is \"command \""
    "53|error|'command1' is the command line of no process"
    "56|error|unknown key 'OSTyp' in Requirement_OS"
    "65|error|'francais' in a \"string\" block is not a language name"
    "73|error|entry 'Saves' of 'Create Folders' has no value whose name holds \"Folder\""
    "75|error|a single backslash before 'G' ends this text there"
    "78|warning|a second section 'copy files' \\(the first is at line 32\\) is never read"
    "81|error|unknown section 'Broken'"
    "84|error|a key without a value before '}' \\(reading InstallScript > Broken > key\\)"
    "86|warning|top-level key 'Second' is not read")
  set(expected)
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 line)
    list(GET row 1 kind)
    list(GET row 2 text)
    list(APPEND expected "mistakes.kv:${line}: ${kind}: ${text}")
  endforeach()
  run_host(EXIT 1 ARGS check "${FIXTURES}/check/mistakes.kv"
    MATCH ${expected} "mistakes.kv: 14 errors, 2 warnings\r?\n$" NO_MATCH "library:")

  # The same findings as JSON: one object each, with its code.
  execute_process(COMMAND ${EMULATOR} "${HOST}" check --format json "${FIXTURES}/check/mistakes.kv"
    RESULT_VARIABLE status OUTPUT_VARIABLE json ERROR_VARIABLE err)
  if(NOT status EQUAL 1)
    message(FATAL_ERROR "check --format json exited with ${status}, expected 1\n${json}${err}")
  endif()
  string(JSON count ERROR_VARIABLE json_error LENGTH "${json}")
  if(json_error OR NOT count EQUAL 16)
    message(FATAL_ERROR "check --format json: expected 16 findings (${json_error})\n${json}")
  endif()
  string(JSON file GET "${json}" 2 file)
  string(JSON line GET "${json}" 2 line)
  string(JSON severity GET "${json}" 2 severity)
  string(JSON code GET "${json}" 2 code)
  string(JSON message GET "${json}" 2 message)
  if(NOT file MATCHES "mistakes.kv$" OR NOT line EQUAL 26 OR NOT severity STREQUAL "error" OR
     NOT code STREQUAL "unknown-section" OR NOT message MATCHES "^unknown section 'Registy'")
    message(FATAL_ERROR "check --format json: the third finding is wrong\n${json}")
  endif()
  run_host(EXIT 2 ARGS check --format xml "${FIXTURES}/check/mistakes.kv" MATCH "invalid format 'xml'")

elseif(SCENARIO STREQUAL "script-checks")
  # The script is looked at before the library is loaded: a missing one runs
  # only when asked to, anything but a regular file is refused at once (a
  # pipe never hangs the host), and one that does not parse cleanly shows its
  # errors by line and runs only with --force.
  set(run --app-id 70 --install-dir "${WORK}")
  run_host(EXIT 2 ARGS install ${run} --script "${WORK}/missing.kv"
    MATCH "the script [^\n]*missing.kv does not exist[^\n]*nothing was run[^\n]*--allow-missing-script"
    NO_MATCH "library:" "RunInstallScript\\(")
  run_host(EXIT 0 ARGS install ${run} --script "${WORK}/missing.kv" --allow-missing-script
    MATCH "missing.kv does not exist; the library takes it for a script with nothing to do"
          "RunInstallScript returned true" "deferred run: nothing was deferred")
  file(MAKE_DIRECTORY "${WORK}/folder.kv")
  set(not_regular "is not a regular file \\(a folder, a pipe or a device\\); nothing was run")
  run_host(EXIT 2 ARGS languages --script "${WORK}/folder.kv" MATCH "${not_regular}" NO_MATCH "library:")
  run_host(EXIT 1 ARGS check "${WORK}/folder.kv"
    MATCH "folder.kv: error: not a regular file" NO_MATCH "0 errors")

  # An unbalanced brace: the Copy Files section would be swallowed into
  # Registry, and the install would succeed without copying.
  file(WRITE "${WORK}/broken.kv" "\"InstallScript\"\n{\n\t\"Registry\"\n\t{\n\t\t\"HKCU\\\\Software\\\\KorvaHostTest\"\n\t\t{\n"
    "\t}\n\t\"Copy Files\"\n\t{\n\t\t\"Docs\"\n\t\t{\n\t\t\t\"SrcFile\"\t\"%INSTALLDIR%\\\\a.txt\"\n"
    "\t\t\t\"DstFile\"\t\"%INSTALLDIR%\\\\b.txt\"\n\t\t}\n\t}\n}\n")
  file(WRITE "${WORK}/a.txt" "a")
  run_host(EXIT 1 ARGS install ${run} --script "${WORK}/broken.kv"
    MATCH "broken.kv:[0-9]+: error: the file ends inside a block: a closing brace is missing"
          "the script does not parse cleanly \\(1 error\\); nothing was run \\(--force runs it"
    NO_MATCH "library:" "RunInstallScript\\(")
  if(NOT EMULATOR)
    run_host(EXIT 0 ARGS install ${run} --script "${WORK}/broken.kv" --force
      MATCH "does not parse cleanly \\(1 error\\); running it as the library reads it \\(--force\\)"
            "RunInstallScript returned true")
    if(EXISTS "${WORK}/b.txt")
      message(FATAL_ERROR "the swallowed Copy Files section ran")
    endif()
    run_host(EXIT 2 ARGS string ${run} --script "${WORK}/folder.kv" --section S --key K MATCH "${not_regular}")
    run_host(EXIT 2 ARGS uninstall ${run} --script "${WORK}/folder.kv" MATCH "${not_regular}")
    # A FIFO with no writer: opening it for reading would wait for one.
    execute_process(COMMAND mkfifo "${WORK}/fifo.kv" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "mkfifo failed: ${status}")
    endif()
    run_host(EXIT 2 ARGS install ${run} --script "${WORK}/fifo.kv" MATCH "${not_regular}")
    run_host(EXIT 1 ARGS check "${WORK}/fifo.kv" MATCH "fifo.kv: error: not a regular file" NO_MATCH "0 errors")
  endif()

elseif(SCENARIO STREQUAL "deferred-units")
  # An entry with two programs is one unit: both run, and its run-once record
  # is written once, after the second. When one of them fails nothing is
  # recorded, the deferred-run file keeps exactly that unit, the summary says
  # so, and the next install defers the entry again.
  string(TIMESTAMP seconds "%s" UTC)
  math(EXPR app_id "1000000000 + ${seconds} % 1000000000")
  set(run --app-id ${app_id} --install-dir "${WORK}" --script "${WORK}/installscript.kv" --timeout 60)
  function(write_script first_exit)
    file(WRITE "${WORK}/installscript.kv" "\"InstallScript\"\n{\n\t\"Run Process\"\n\t{\n\t\t\"Pair\"\n\t\t{\n"
      "\t\t\t\"process 1\"\t\"${EXITWITH}\"\n\t\t\t\"command 1\"\t\"exitwith ${first_exit}\"\n"
      "\t\t\t\"process 2\"\t\"${EXITWITH}\"\n\t\t\t\"command 2\"\t\"exitwith 0\"\n\t\t}\n\t}\n}\n")
  endfunction()

  # The service's own lines reach the host's output on POSIX only: Windows
  # launches it through the shell, without the host's standard error.
  set(failed_lines)
  set(done_lines)
  if(NOT EMULATOR)
    set(failed_lines "\"Pair 1\" \\(item 1 of 2 of [^\n]*failed with exit code 3"
                     "\"Pair 2\" \\(item 2 of 2 of [^\n]*run, exit code 0[^\n]*not done")
    set(done_lines "\"Pair 1\" \\(item 1 of 2 [^\n]*run, exit code 0"
                   "\"Pair 2\" \\(item 2 of 2 [^\n]*run, exit code 0[^\n]*done")
  endif()
  write_script(3)
  run_host(EXIT 1 ARGS install ${run}
    MATCH ${failed_lines} "the file still holds 2 items of 1 unit not done")
  expect_file("${WORK}/runprocess.kvt" "\"Pair 1\"[^}]*}[^\"]*\"Pair 2\"")
  write_script(0)
  run_host(EXIT 0 ARGS install ${run}
    MATCH "runprocess.kvt was written and the service launched" ${done_lines}
          "the service ended after [0-9.]+ s and removed the file: every item was done")
  run_host(EXIT 0 ARGS install ${run} MATCH "deferred run: nothing was deferred")
  if(EMULATOR)
    execute_process(COMMAND ${EMULATOR} reg delete "HKLM\\Software\\Nimbel\\Korva\\Apps\\${app_id}" /f
      OUTPUT_QUIET ERROR_QUIET)
  endif()

elseif(SCENARIO STREQUAL "deferred-failures")
  # A deferred run that cannot be handed over fails the install, and the
  # summary says why: here the install folder is a file, so the deferred-run
  # file cannot be made in it.
  file(WRITE "${WORK}/installscript.kv" "\"InstallScript\"\n{\n\t\"Run Process\"\n\t{\n\t\t\"Tool\"\n\t\t{\n"
    "\t\t\t\"process 1\"\t\"${EXITWITH}\"\n\t\t\t\"command 1\"\t\"exitwith 0\"\n\t\t}\n\t}\n}\n")
  file(WRITE "${WORK}/a-file" "not a folder")
  run_host(EXIT 1 ARGS install --app-id 71 --install-dir "${WORK}/a-file" --script "${WORK}/installscript.kv"
    MATCH "result: install failed" "failure reports: none"
          "deferred run: [^\n]*a-file.runprocess.kvt could not be written \\(failed: error [0-9]+[^\n]*\\); the library keeps the programs"
    NO_MATCH "nothing was deferred")
  # An install folder whose name leaves no room for the file's path: no
  # operation shows it, the library says so to the host that follows it.
  # A path of 250 characters: whole, but with no room for 15 more.
  string(LENGTH "${WORK}/" prefix_length)
  math(EXPR pad "250 - ${prefix_length}")
  string(REPEAT "d" ${pad} long)
  file(MAKE_DIRECTORY "${WORK}/${long}")
  run_host(EXIT 1 ARGS install --app-id 71 --install-dir "${WORK}/${long}" --script "${WORK}/installscript.kv"
    MATCH "result: install failed" "failure reports: none"
          "deferred run: no deferred-run file: the install folder is empty or leaves no room for the file's path"
    NO_MATCH "nothing was deferred")

elseif(SCENARIO STREQUAL "undo-steps")
  # An uninstall whose only failure is a run-once record that was never
  # written says which step it was.
  file(WRITE "${WORK}/installscript.kv" "\"InstallScript\"\n{\n\t\"Copy Files\"\n\t{\n\t\t\"Never Installed\"\n\t\t{\n"
    "\t\t\t\"SrcFile\"\t\"%INSTALLDIR%\\\\a.txt\"\n\t\t\t\"DstFile\"\t\"%INSTALLDIR%\\\\b.txt\"\n\t\t}\n\t}\n}\n")
  run_host(EXIT 1 ARGS uninstall --app-id 72 --install-dir "${WORK}" --script "${WORK}/installscript.kv"
    MATCH "result: uninstall failed" "failure reports: none" "failed undo steps: 1\r?\n"
          "Copy Files \"Never Installed\": failed: its run-once marker could not be removed \\(it was never recorded")

elseif(SCENARIO STREQUAL "trace")
  # --trace writes one line per operation of the call: registry calls
  # through the host's object, the host file system's calls, the file and
  # folder operations, the programs started, and each entry's outcome.
  file(COPY "${EXAMPLES}/hello/" DESTINATION "${WORK}/game")
  string(TIMESTAMP seconds "%s" UTC)
  math(EXPR app_id "1000000000 + ${seconds} % 1000000000")
  set(run --app-id ${app_id} --install-dir "${WORK}/game" --script "${WORK}/game/installscript.kv" --timeout 60)
  run_host(EXIT 0 ARGS install ${run} --trace "${WORK}/install.trace" MATCH "every item was done")
  expect_file("${WORK}/install.trace")
  file(READ "${WORK}/install.trace" trace)
  foreach(line
      "registry +WriteString \"HKEY_CURRENT_USER.Software.Hello Example.Hello\" \"Greeting\" -> \"Hello\" written\n"
      "registry +ReadDWORD \"HKEY_CURRENT_USER.Software.Nimbel.Korva.Apps.${app_id}\" \"Hello Readme\" -> not read\n"
      "hostfs +Open \"[^\"]*hello.cfg.template\" \"rb\" -> file #1\n"
      "file +CopyFile \"[^\"]*readme.txt\" \"[^\"]*\" -> ok\n"
      "process +SetEnvironmentVariable \"INSTALLDIR\" \"[^\"]*game\" -> ok\n"
      "entry +install \"Copy Files\" \"Hello Readme\" -> succeeded\n"
      "file +CreateFileForWriting \"[^\"]*runprocess.kvt\" -> ok\n"
      "process +LaunchService \"bin.KorvaService[^\"]*\" \"/runscript [^\n]*runprocess.kvt[^\n]*\" -> process [0-9]+\n")
    if(NOT trace MATCHES "${line}")
      message(FATAL_ERROR "the trace has no line matching '${line}':\n${trace}")
    endif()
  endforeach()
  # To standard error, mixed with the reports in the order they happened.
  run_host(EXIT 0 ARGS uninstall ${run} --trace -
    MATCH "entry +undo \"Registry\" \"HKEY_CURRENT_USER.Software.Hello Example.Hello\" -> its values deleted"
          "registry +DeleteValue \"HKEY_CURRENT_USER.Software.Hello Example.Hello\" \"Greeting\" -> deleted"
          "file +DeleteFile \"[^\"]*hello.cfg\" -> ok")
  if(EMULATOR)
    foreach(key "HKLM\\Software\\Nimbel\\Korva\\Apps\\${app_id}" "HKCU\\Software\\Nimbel\\Korva\\Apps\\${app_id}")
      execute_process(COMMAND ${EMULATOR} reg delete "${key}" /f OUTPUT_QUIET ERROR_QUIET)
    endforeach()
  endif()

elseif(SCENARIO STREQUAL "early-end")
  # A service that has ended before the host first asks gets the summary of
  # any ended service: here the running client is slow to close its pipe, so
  # the call returns a second after the service it launched has failed its
  # program and ended.
  if(NOT EMULATOR)
    file(WRITE "$ENV{KORVA_REGISTRY_FILE}" "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Nimbel\\Korva\\ActiveProcess]\n"
      "\"KorvaClientDll\"=\"${TESTCLIENT}\"\n\"pid\"=dword:00000001\n")
    set(ENV{KORVA_TESTCLIENT_CLOSE_DELAY_MS} 1000)
    file(WRITE "${WORK}/installscript.kv" "\"InstallScript\"\n{\n\t\"Run Process\"\n\t{\n\t\t\"Quick\"\n\t\t{\n"
      "\t\t\t\"process 1\"\t\"${EXITWITH}\"\n\t\t\t\"command 1\"\t\"exitwith 3\"\n\t\t}\n\t}\n}\n")
    run_host(EXIT 1 ARGS install --app-id 73 --install-dir "${WORK}" --script "${WORK}/installscript.kv"
      MATCH "\"Quick 1\" [^\n]*failed with exit code 3"
            "deferred run: [^\n]*runprocess.kvt was written and the service launched"
            "the service ended after [0-9.]+ s; the file still holds 1 item of 1 unit not done"
      NO_MATCH "no service was running" "InternalAPI_Init_Internal returned NULL")
    unset(ENV{KORVA_TESTCLIENT_CLOSE_DELAY_MS})
  endif()

elseif(SCENARIO STREQUAL "wait")
  # A service works on an install folder's deferred-run file and holds it
  # while it runs; 'wait --install-dir' in another process waits for that.
  # install --no-wait returns once the service has the file in hand.
  run_host(EXIT 0 ARGS wait --install-dir "${WORK}" MATCH "no deferred-run file in [^\n]*: no deferred run is outstanding")
  string(TIMESTAMP seconds "%s" UTC)
  math(EXPR app_id "1000000000 + ${seconds} % 1000000000")
  file(WRITE "${WORK}/installscript.kv" "\"InstallScript\"\n{\n\t\"Run Process\"\n\t{\n\t\t\"Slow\"\n\t\t{\n"
    "\t\t\t\"process 1\"\t\"${EXITWITH}\"\n\t\t\t\"command 1\"\t\"exitwith 0 2000\"\n\t\t}\n\t}\n}\n")
  run_host(EXIT 0 LEAVES_SERVICE ARGS install --app-id ${app_id} --install-dir "${WORK}" --script "${WORK}/installscript.kv" --no-wait
    MATCH "not waited for \\(--no-wait\\); 'installscript-host wait --install-dir [^\n]*' waits for it"
    NO_MATCH "polling IsInstallScriptDone")
  run_host(EXIT 0 ARGS wait --install-dir "${WORK}" --timeout 60
    MATCH "a service is running on [^\n]*runprocess.kvt; waiting"
          "the service ended after [0-9.]+ s and removed the file: every item was done")
  # A file that no service holds: what it holds is not done.
  file(WRITE "${WORK}/runprocess.kvt" "\"Run Process\"\n{\n\t\"Left 1\"\n\t{\n\t\t\"Process\"\t\t\"x\"\n"
    "\t\t\"HasRunKey\"\t\t\"HKEY_LOCAL_MACHINE\\\\Software\\\\X\"\n\t\t\"IsSet\"\t\t\"Left\"\n\t}\n}\n")
  run_host(EXIT 1 ARGS wait --install-dir "${WORK}"
    MATCH "runprocess.kvt is there, but no service is running on it: it holds 1 item of 1 unit not done")
  if(EMULATOR)
    execute_process(COMMAND ${EMULATOR} reg delete "HKLM\\Software\\Nimbel\\Korva\\Apps\\${app_id}" /f
      OUTPUT_QUIET ERROR_QUIET)
  endif()

else()
  message(FATAL_ERROR "unknown scenario '${SCENARIO}'")
endif()
