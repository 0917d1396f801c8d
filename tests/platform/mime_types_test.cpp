#include "platform/mime_types.h"

#include <gtest/gtest.h>

#include <string>

namespace tessiva::platform {
namespace {

TEST(MimeTypesTest, CommonTypes) {
  struct Case {
    const char* file_name;
    const char* type;
  } cases[] = {
      {"Bericht.pdf", "application/pdf"},
      {"Bericht.PDF", "application/pdf"},
      {"Foto.png", "image/png"},
      {"Foto.JpG", "image/jpeg"},
      {"liesmich.txt", "text/plain"},
      {"Tabelle.csv", "text/csv"},
      {"Archiv.zip", "application/zip"},
      {"Daten.json", "application/json"},
      {"Brief.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"Zahlen.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"Ordner.v2/Bericht.pdf", "application/pdf"},
      {"unbekannt.tessiva-unknown", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"Bericht.", "application/octet-stream"},
      {".pdf", "application/octet-stream"},
      {"Ordner.pdf/README", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(ContentTypeOfFile(c.file_name), c.type) << c.file_name;
}

TEST(MimeTypesTest, Extensions) {
  EXPECT_EQ(FileExtension("Bericht.PDF"), "pdf");
  EXPECT_EQ(FileExtension("archiv.tar.GZ"), "gz");
  EXPECT_EQ(FileExtension("C:\\Daten\\Bericht.Pdf"), "pdf");
  EXPECT_EQ(FileExtension(".profile"), "");
  EXPECT_EQ(FileExtension("ohne"), "");
}

TEST(MimeTypesTest, TheBuiltInTable) {
  for (const char* extension : {"pdf", "png", "jpg", "gif", "txt", "csv", "html", "zip", "xml", "json", "doc", "docx",
                                "xls", "xlsx"}) {
    const auto type = BuiltInContentType(extension);
    ASSERT_TRUE(type.has_value()) << extension;
    EXPECT_TRUE(IsMediaType(*type)) << *type;
  }
  EXPECT_EQ(BuiltInContentType("gif"), "image/gif");
  EXPECT_EQ(BuiltInContentType("xml"), "application/xml");
  EXPECT_FALSE(BuiltInContentType("tessiva-unknown").has_value());
}

TEST(MimeTypesTest, ReadingAMimeTypesTable) {
  const MimeTypesTable table = MimeTypesTable::Parse(
      "# comment line\n"
      "application/pdf\t\t\t\t\tpdf\n"
      "text/plain   txt TEXT  # a comment after the extensions\r\n"
      "text/x-other txt\n"
      "not-a-type   xyz\n"
      "image/png png");  // no line end at the end
  EXPECT_EQ(table.Find("pdf"), "application/pdf");
  EXPECT_EQ(table.Find("txt"), "text/plain");  // the first type listed for it
  EXPECT_EQ(table.Find("text"), "text/plain");
  EXPECT_EQ(table.Find("png"), "image/png");
  EXPECT_FALSE(table.Find("xyz").has_value());
  EXPECT_FALSE(table.Find("comment").has_value());
  EXPECT_EQ(table.Size(), 4u);
}

TEST(MimeTypesTest, WhatMayStandInAHeader) {
  EXPECT_TRUE(IsMediaType("application/vnd.ms-excel"));
  EXPECT_FALSE(IsMediaType("application/pdf\r\nBcc: x@example.com"));
  EXPECT_FALSE(IsMediaType("text/plain; charset=x"));
  EXPECT_FALSE(IsMediaType("text"));
  EXPECT_FALSE(IsMediaType("/plain"));
  EXPECT_FALSE(IsMediaType("text/"));
}

}  // namespace
}  // namespace tessiva::platform
