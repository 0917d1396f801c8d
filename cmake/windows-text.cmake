# cmake -DSOURCE=file -DTARGET=file -P windows-text.cmake
# A UTF-8 text with LF line ends becomes a Windows text: code page 1252
# with CR LF. iconv fails on a character that code page lacks, and so does
# this conversion, rather than let a "?" into the text.
# file(READ) gives a CR LF line end as LF; a CR left is one on its own.
file(READ ${SOURCE} text)
if(text MATCHES "\r")
  message(FATAL_ERROR "${SOURCE}: a line ends with CR alone")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TARGET}.crlf "${text}")
find_program(ICONV iconv REQUIRED)
execute_process(COMMAND ${ICONV} -f UTF-8 -t CP1252 ${TARGET}.crlf
  OUTPUT_FILE ${TARGET}.part RESULT_VARIABLE status)
file(REMOVE ${TARGET}.crlf)
if(NOT status EQUAL 0)
  file(REMOVE ${TARGET}.part)
  message(FATAL_ERROR "${SOURCE}: cannot be written in code page 1252")
endif()
file(RENAME ${TARGET}.part ${TARGET})
