#pragma once
// Test helpers: read documents back the way other programs do (python-docx, openpyxl,
// poppler) and look inside packages with libzip and libxml2. Only the tests include this.
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ruvo::server::documents::testing {

/// A private folder removed at the end of the test.
struct Scratch {
  std::filesystem::path path;
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ruvo-doc-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) {
      path = tmpl;
    }
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    auto p = path / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

struct Output {
  int status = -1;
  std::string text;
};

/// Runs a shell command line built by the test from its own fixed strings and paths.
inline Output run(const std::string& command) {
  Output out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) {
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
    out.text.append(buf, n);
  }
  int st = pclose(p);
  out.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

/// One entry of a ZIP archive held in memory; nothing when absent.
inline std::optional<std::string> zip_entry(const std::string& archive, const std::string& name) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  zip_error_fini(&err);
  if (!z) {
    if (src) {
      zip_source_free(src);
    }
    return std::nullopt;
  }
  std::optional<std::string> out;
  zip_stat_t st;
  if (zip_stat(z, name.c_str(), 0, &st) == 0) {
    if (zip_file_t* f = zip_fopen(z, name.c_str(), 0)) {
      std::string data(st.size, '\0');
      if (zip_fread(f, data.data(), st.size) == static_cast<zip_int64_t>(st.size)) {
        out = std::move(data);
      }
      zip_fclose(f);
    }
  }
  zip_close(z);
  return out;
}

/// The string values of an XPath over a parsed XML text (prefixes as given); nothing when the
/// text is not well-formed XML.
inline std::optional<std::vector<std::string>> xpath(
    const std::string& xml, const std::string& expr,
    const std::vector<std::pair<std::string, std::string>>& ns) {
  xmlDocPtr doc =
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "part.xml", nullptr, XML_PARSE_NONET);
  if (!doc) {
    return std::nullopt;
  }
  std::vector<std::string> values;
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  for (const auto& [prefix, uri] : ns) {
    xmlXPathRegisterNs(ctx, BAD_CAST prefix.c_str(), BAD_CAST uri.c_str());
  }
  xmlXPathObjectPtr res = xmlXPathEvalExpression(BAD_CAST expr.c_str(), ctx);
  if (res && res->nodesetval) {
    for (int i = 0; i < res->nodesetval->nodeNr; ++i) {
      xmlChar* s = xmlNodeGetContent(res->nodesetval->nodeTab[i]);
      values.emplace_back(s ? reinterpret_cast<const char*>(s) : "");
      xmlFree(s);
    }
  }
  xmlXPathFreeObject(res);
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
  return values;
}

}  // namespace ruvo::server::documents::testing
