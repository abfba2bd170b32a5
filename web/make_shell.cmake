# Puts the page's style, script and form (written from the form's table) into its shell:
# cmake -DSHELL_IN=... -DCSS=... -DJS=... -DFORM=... -DTITLE_FROM=... -DOUT=... -P make_shell.cmake
file(READ ${CSS} PAGE_CSS)
file(READ ${JS} PAGE_JS)
file(READ ${FORM} PAGE_FORM)
string(REGEX MATCH "aria-label=\"[^\"]*\"" title "${PAGE_FORM}")
string(REGEX REPLACE "aria-label=\"([^\"]*)\"" "\\1" PAGE_TITLE "${title}")
configure_file(${SHELL_IN} ${OUT} @ONLY)
