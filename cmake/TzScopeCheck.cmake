# Checks that headers include their library's scope header (tz_check_scope_headers in
# cmake/Tz.cmake), so that a header forgotten by its scope cannot be reached from outside the
# library unnoticed.
#   cmake -DSCOPE=dir/NameScope.h -DHEADERS=a.h|b.h [-DSTAMP=file] -P TzScopeCheck.cmake
# Names every header that lacks the include and fails; on success touches STAMP.
string(REPLACE "|" ";" headers "${HEADERS}")
string(REPLACE "." "\\." scopePattern "${SCOPE}")
set(missing "")
foreach(hdr IN LISTS headers)
  # The include itself, not a mention in a comment.
  file(STRINGS ${hdr} found REGEX "^[ \t]*#[ \t]*include[ \t]*\"${scopePattern}\"")
  if(NOT found)
    string(APPEND missing "\n  ${hdr} does not include \"${SCOPE}\"")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "headers outside their library's include scope:${missing}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
