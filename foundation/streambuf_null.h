#pragma once
// A stream buffer with no put area that accepts and drops every character.
#include <streambuf>

class StreambufNull : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};
