#pragma once
// The component ids of a software drive, as its "components" value holds them: ids
// separated by commas, each written so that an id holding "," (or "%") still comes
// back whole. Inside an id "%" is written "%25" and "," is written "%2C".
#include <string>
#include <vector>

std::string encodeComponentId(const std::string& id);
// Undoes encodeComponentId; any other "%" stays as it is.
std::string decodeComponentId(const std::string& text);

// The text with the encoded id appended, after ", " when the text is not empty.
std::string appendComponentId(const std::string& text, const std::string& id);

// The comma-separated items of the text, blanks around each trimmed, each decoded.
// An item that is empty once trimmed stays in the list as an empty id.
std::vector<std::string> splitComponentIds(const std::string& text);
