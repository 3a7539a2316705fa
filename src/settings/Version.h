// The version resource of a program file, as ready-made French lines for the system
// report.
//
// Threads: any thread; each call reads the file on its own.
#pragma once

#include <array>
#include <string>

struct TInfosVersion {
    // "OK", "Pas d'information de version" or, when the file does not exist, "ROMPU".
    std::string Status;
    // "Langage = " and the name of the first translation's language.
    std::string Langage;
    // Label, " = " and value of CompanyName, FileDescription, FileVersion, InternalName,
    // LegalCopyright, LegalTradeMarks, OriginalFileName, ProductName, ProductVersion and
    // Comments, in that order; empty when the file has no such value. Each line, like
    // Langage, holds at most 100 characters.
    std::array<std::string, 10> Lignes;
};

// Fills the fields that apply; the others stay as the caller passed them.
void lireInfosVersion(const std::string& fileName, TInfosVersion& info);
