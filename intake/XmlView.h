#pragma once
// `ttt`: the hidden XML view. Every document is loaded into it before its
// capture; nothing reads it back, so only its failures matter.
//
// The load never reads the network, external entities or an external DTD,
// and reads the text of each internal entity once, however often the
// document refers to it. The file is opened without blocking and checked
// once open, so nothing is ever waited on.

#include <string>

// Loads the file at path. Raises AppError with
// - "XML file not found" when no regular file exists there (a folder, FIFO,
//   device or socket does not count, also not one swapped in while the view
//   opens the file);
// - "XMLDOM server component not found" when no parser can be created;
// - "XMLDOM Parsing error <code> on line <line>" (decimal, the parser's
//   error code and the line of the error) when the document is not well-formed.
void loadXmlView(const std::string& path);
