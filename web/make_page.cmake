# Joins the page's source files into one page, and writes it to OUTPUT:
#
#   cmake -DSOURCE=web -DSTYLE=style.css -DWORKER=worker.js -DKEEPER=keeper.js
#         -DSCRIPTS=state.js,session.js,... -DMODULE=recolor.js
#         -DOUTPUT=out/index.html -P make_page.cmake
#
# SOURCE's page.html holds a marker where each part goes: STYLE inside its
# <style> element (/*recolor-style*/); the module (MODULE, emscripten's
# JavaScript with the wasm inside), the worker's body (WORKER) and the
# keeper's (KEEPER) each inside a <script type="text/plain"> element, as text
# that the page makes its workers from (/*recolor-module*/,
# /*recolor-worker*/, /*recolor-keeper*/); and SCRIPTS, the
# page's own script, joined in their order inside its one <script> element
# (/*recolor-script*/). An element ends at the first "</script" or
# "</style", and a script treats "<!--" specially: a part with either in it
# is refused rather than written into a broken page.
file(READ ${SOURCE}/page.html page)

function(put marker text name ends)
  string(FIND "${page}" "${marker}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${SOURCE}/page.html has no ${marker}")
  endif()
  string(TOLOWER "${text}" lower)
  foreach(sequence ${ends})
    string(FIND "${lower}" "${sequence}" found)
    if(NOT found LESS 0)
      message(FATAL_ERROR "${name} holds \"${sequence}\"; it cannot go inside the page")
    endif()
  endforeach()
  string(REPLACE "${marker}" "${text}" page "${page}")
  set(page "${page}" PARENT_SCOPE)
endfunction()

file(READ ${SOURCE}/${STYLE} style)
put("/*recolor-style*/" "${style}" ${STYLE} "</style")

string(REPLACE "," ";" scripts "${SCRIPTS}")
set(script "")
foreach(name IN LISTS scripts)
  file(READ ${SOURCE}/${name} text)
  string(APPEND script "// ---- ${name}\n\n${text}\n")
endforeach()
put("/*recolor-script*/" "${script}" "${SCRIPTS}" "</script;<!--")

file(READ ${SOURCE}/${WORKER} worker)
put("/*recolor-worker*/" "${worker}" ${WORKER} "</script;<!--")

file(READ ${SOURCE}/${KEEPER} keeper)
put("/*recolor-keeper*/" "${keeper}" ${KEEPER} "</script;<!--")

# The module last: its text is not looked through for the markers above.
file(READ ${MODULE} module)
put("/*recolor-module*/" "${module}" ${MODULE} "</script;<!--")
file(WRITE ${OUTPUT} "${page}")
