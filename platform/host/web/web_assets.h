// The console page's own files, compiled into the program from
// platform/host/web/page/ (the only files the web console serves).
#pragma once
#include <cstddef>

struct WebAsset {
  const char* path;  // "/" for index.html, "/NAME" for the others
  const char* type;  // the Content-Type
  const unsigned char* data;
  size_t size;
};

extern const WebAsset webAssets[];
extern const int webAssetCount;
