# Puts the module (MODULE, emscripten's JavaScript with the wasm inside) into
# the page (PAGE) in place of its marker, and writes the result to OUTPUT.
#
#   cmake -DPAGE=index.html -DMODULE=recolor.js -DOUTPUT=out/index.html -P make_page.cmake
#
# The module goes inside a <script type="text/plain"> element, which ends at
# the first "</script" and treats "<!--" specially: a module with either in it
# is refused rather than written into a broken page.
file(READ ${PAGE} page)
file(READ ${MODULE} module)
set(marker "/*recolor-module*/")
string(FIND "${page}" "${marker}" at)
if(at LESS 0)
  message(FATAL_ERROR "${PAGE} has no ${marker}")
endif()
string(TOLOWER "${module}" lower)
foreach(sequence "</script" "<!--")
  string(FIND "${lower}" "${sequence}" found)
  if(NOT found LESS 0)
    message(FATAL_ERROR "${MODULE} holds \"${sequence}\"; it cannot go inside the page")
  endif()
endforeach()
string(REPLACE "${marker}" "${module}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
