// Build-time generator: embeds every file of the front-end build as one
// Brotli stream each, with a perfect-hash index, as a C++ source file.
//
//   quillet-assets-gen <dist-dir> <output.cpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assets/builder.h"

namespace fs = std::filesystem;
using quillet::assets::build_index;
using quillet::assets::compress;

namespace {

struct File {
  std::string key;
  std::vector<std::uint8_t> stored;
  std::size_t unpacked = 0;
};

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<File> collect(const fs::path& root) {
  if (!fs::is_directory(root)) throw std::runtime_error(root.string() + " is not a folder; run `npm run build` first");
  std::vector<File> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    File f;
    f.key = "/";
    f.key += entry.path().lexically_relative(root).generic_string();
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  // Highest-quality Brotli is slow; spread the files over the cores.
  std::vector<std::exception_ptr> errors(files.size());
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&, w] {
      for (std::size_t i = w; i < files.size(); i += workers) {
        try {
          const std::vector<std::uint8_t> bytes = read_file(root / files[i].key.substr(1));
          files[i].unpacked = bytes.size();
          files[i].stored = compress(bytes);
        } catch (...) {
          errors[i] = std::current_exception();
        }
      }
    });
  }
  for (auto& t : pool) t.join();
  for (const auto& e : errors)
    if (e) std::rethrow_exception(e);
  return files;
}

// A string literal for any bytes: printable ASCII as is, the rest as
// three-digit octal escapes (which cannot swallow a following digit).
void put_literal(std::ostream& out, std::span<const std::uint8_t> bytes) {
  out << '"';
  std::size_t column = 0;
  for (std::uint8_t b : bytes) {
    if (column >= 100) {
      out << "\"\n    \"";
      column = 0;
    }
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\' && b != '?') {
      out << static_cast<char>(b);
      ++column;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", b);
      out << buf;
      column += 4;
    }
  }
  out << '"';
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string emit(std::vector<File>& files) {
  std::vector<std::string> keys;
  for (const File& f : files) keys.push_back(f.key);
  const quillet::assets::PerfectHashIndex ix = build_index(keys);

  std::ostringstream out;
  std::size_t stored = 0, unpacked = 0;
  for (const File& f : files) {
    stored += f.stored.size();
    unpacked += f.unpacked;
  }
  out << "// Generated from the front-end build by quillet-assets-gen; do not edit.\n"
      << "// " << files.size() << " files, " << stored << " bytes stored, " << unpacked << " bytes unpacked.\n"
      << "#include \"assets/assets.h\"\n\nnamespace quillet::assets {\nnamespace {\n\n";
  if (files.empty()) {
    out << "constexpr AssetTable kTable{};\n";
  } else {
    std::vector<std::uint8_t> blob;
    std::vector<std::size_t> offsets;
    for (std::size_t slot = 0; slot < files.size(); ++slot) {
      offsets.push_back(blob.size());
      const File& f = files[ix.order[slot]];
      blob.insert(blob.end(), f.stored.begin(), f.stored.end());
    }
    out << "// Every stored stream, one after another, in slot order.\n"
        << "constexpr unsigned char kBlob[" << blob.size() + 1 << "] =\n    ";
    put_literal(out, blob);
    out << ";\n\nconstexpr std::uint32_t kDisplacements[" << ix.displacements.size() << "] = {";
    for (std::size_t b = 0; b < ix.displacements.size(); ++b)
      out << (b % 12 == 0 ? "\n    " : " ") << ix.displacements[b] << ',';
    out << "\n};\n\nconstexpr Entry kSlots[" << files.size() << "] = {\n";
    for (std::size_t slot = 0; slot < files.size(); ++slot) {
      const File& f = files[ix.order[slot]];
      out << "    {std::string_view(";
      put_literal(out, bytes_of(f.key));
      out << ", " << f.key.size() << "), std::span<const std::uint8_t>(kBlob + " << offsets[slot] << ", "
          << f.stored.size() << ")},\n";
    }
    out << "};\n\nconstexpr AssetTable kTable(" << ix.seed << "u, kDisplacements, kSlots);\n";
  }
  out << "\n}  // namespace\n\nconst AssetTable& embedded_assets() { return kTable; }\n\n"
      << "}  // namespace quillet::assets\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <dist-dir> <output.cpp>\n", argv[0]);
    return 2;
  }
  try {
    std::vector<File> files = collect(argv[1]);
    if (std::none_of(files.begin(), files.end(), [](const File& f) { return f.key == "/index.html"; }))
      throw std::runtime_error(std::string(argv[1]) + " holds no index.html; run `npm run build` first");
    const std::string source = emit(files);
    // Write beside the target and rename, so an interrupted run never leaves
    // a half-written source that looks up to date.
    const fs::path target = argv[2];
    const fs::path temp = target.string() + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << source;
      if (!out.flush()) throw std::runtime_error("cannot write " + temp.string());
    }
    fs::rename(temp, target);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillet-assets-gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
