#pragma once
// Key lookup in description strings: "key=value" pairs joined by "|". Inside a
// value "%" is written "%25" and "|" is written "%7C".
#include <string>

// Where the value of the first `key` that starts the description or follows a
// "|" and is followed by "=" begins; null when there is none.
const char* findDescriptionValue(const char* description, const char* key);

// The decoded value up to the next "|" or the end. When the key is absent the
// value is emptied and the result is false.
bool getDescriptionValue(const char* description, const char* key, std::string& value);
// The same value returned; empty when the key is absent.
std::string descriptionValue(const std::string& description, const char* key);

// The value written so that it can stand in a description ("%" -> "%25", "|" -> "%7C").
std::string encodeDescriptionValue(const std::string& value);
// Undoes encodeDescriptionValue; any other "%" stays as it is.
std::string decodeDescriptionValue(const std::string& value);
