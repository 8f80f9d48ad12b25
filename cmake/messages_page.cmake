# Makes docs/messages.md, the list of the messages and exit statuses, from
# the manual page's DIAGNOSTICS and EXIT STATUS sections, the one place
# where they are written.
#
#   cmake -DMANUAL=recolor.1 -DPAGE=docs/messages.md -P cmake/messages_page.cmake
#       writes the page (the build's target messages_page runs this)
#   cmake -DMANUAL=recolor.1 -DPAGE=docs/messages.md -DCHECK=MADE -P ...
#       fails if the page is not what the manual makes, which it then
#       leaves in the file MADE (a test of the suite)
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/manual.cmake")

set(page "# Failure messages and exit status

This page is made from the manual page, `recolor.1` (its EXIT STATUS and
DIAGNOSTICS sections), by `cmake/messages_page.cmake`: edit the manual, then
run `cmake --build build --target messages_page`. The suite's test
`Docs.MessagesPageIsCurrent` fails while the page is not what the manual
makes, and `Docs.ManualListsEveryMessage` while the manual's list and the
messages the code prints differ.

## Exit status

")

manual_section("${MANUAL}" "EXIT STATUS" lines)
manual_entries(lines status)
foreach(n RANGE 1 ${status_COUNT})
  if(status_TAG_${n} STREQUAL "")
    string(APPEND page "${status_TEXT_${n}}\n\n")
  else()
    string(APPEND page "- `${status_TAG_${n}}`: ${status_TEXT_${n}}\n")
  endif()
endforeach()

string(APPEND page "\n## Messages\n\n")
manual_section("${MANUAL}" "DIAGNOSTICS" lines)
manual_entries(lines message)
set(table FALSE)
foreach(n RANGE 1 ${message_COUNT})
  if(message_TAG_${n} STREQUAL "")
    string(APPEND page "${message_TEXT_${n}}\n\n")
    continue()
  endif()
  if(NOT table)
    string(APPEND page "| Message | When |\n|---|---|\n")
    set(table TRUE)
  endif()
  string(APPEND page "| `${message_TAG_${n}}` | ${message_TEXT_${n}} |\n")
endforeach()
manual_restore("${page}" page)

if(CHECK)
  file(READ "${PAGE}" written)
  if(NOT written STREQUAL page)
    file(WRITE "${CHECK}" "${page}")
    message(FATAL_ERROR "${PAGE} is not what ${MANUAL} makes (that is in "
                        "${CHECK}): run cmake --build BUILD --target messages_page")
  endif()
else()
  file(WRITE "${PAGE}" "${page}")
endif()
