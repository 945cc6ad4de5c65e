// The built-in list of doll sets: what each number shows and what it opens.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kissmenu {

// A constant byte string and its length; the bytes hold no terminating NUL
// that matters, so texts can be written without scanning for one.
struct Text {
    const char* bytes;
    std::size_t size;
};

template <std::size_t N>
constexpr Text text(const char (&literal)[N]) {
    return Text{literal, N - 1};
}

struct SetEntry {
    std::int16_t number;       // typed at the prompt, 1 to 32
    std::int16_t page;         // the menu page whose body lists it, 0 to 2
    Text label_line;           // Shift-JIS, from its tab to its line feed
    const char* command_line;  // "KISS " and one DOS path, NUL-terminated
};

inline constexpr std::size_t set_count = 32;
inline constexpr std::int16_t page_count = 3;

// Fullwidth parentheses around an author's handle, as Shift-JIS byte pairs.
// They are kept apart from the handle because a handle such as "Fenri" or
// "5839" would otherwise run on as more digits of the hexadecimal escape.
#define FW_OPEN "\x81\x69"
#define FW_CLOSE "\x81\x6A"

inline constexpr SetEntry set_catalogue[set_count] = {
    // no page  label line                                                               command line
    { 1, 0, text("\t 1.Ondrise"                        FW_OPEN "Tamsk"  FW_CLOSE "\n"), "KISS ONDR_T\\"           },
    { 2, 0, text("\t 2.Wistel"                         FW_OPEN "Vubo"   FW_CLOSE "\n"), "KISS WIST_V\\"           },
    { 3, 0, text("\t 3.Nimbrelle"                      FW_OPEN "Fenri"  FW_CLOSE "\n"), "KISS NIMB_F\\"           },
    { 4, 0, text("\t 4.Tiffa"                          FW_OPEN "Gorsa"  FW_CLOSE "\n"), "KISS TIF_G\\"            },
    { 5, 0, text("\t 5.Zelvine"                        FW_OPEN "Pallu"  FW_CLOSE "\n"), "KISS ZELV_P\\"           },
    { 6, 0, text("\t 6.Quenna"                         FW_OPEN "Gorsa"  FW_CLOSE "\n"), "KISS QUE_G\\"            },
    { 7, 0, text("\t 7.Dravik council and Lolo"        FW_OPEN "Nirra"  FW_CLOSE "\n"), "KISS Y_DRV_N\\"          },
    { 8, 0, text("\t 8.Arvessa"                        FW_OPEN "Pallu"  FW_CLOSE "\n"), "KISS ARV_P\\"            },
    { 9, 0, text("\t 9.Pelloa"                         FW_OPEN "Vubo"   FW_CLOSE "\n"), "KISS PEL_V\\"            },
    {10, 0, text("\t10.Pelloa"                         FW_OPEN "Nirra"  FW_CLOSE "\n"), "KISS PEL_N\\"            },
    {11, 0, text("\t11.Pelloa"                         FW_OPEN "Pallu"  FW_CLOSE "\n"), "KISS PEL_P\\"            },
    {12, 0, text("\t12.SD Ebrelle"                     FW_OPEN "Tamsk"  FW_CLOSE "\n"), "KISS EBR_T\\"            },
    {13, 0, text("\t13.Lumetta"                        FW_OPEN "Braska" FW_CLOSE "\n"), "KISS LUM_B\\"            },
    {14, 0, text("\t14.Lumetta"                        FW_OPEN "Tamsk"  FW_CLOSE "\n"), "KISS LUM_T\\"            },
    {15, 0, text("\t15.Harvane"                        FW_OPEN "Gorsa"  FW_CLOSE "\n"), "KISS HARV_G\\"           },
    {16, 1, text("\t16.Mini Arvessa"                   FW_OPEN "Pallu"  FW_CLOSE "\n"), "KISS MARV_P\\"           },
    {17, 1, text("\t17.Osmunda"                        FW_OPEN "Vubo"   FW_CLOSE "\n"), "KISS OSM_V\\"            },
    {18, 1, text("\t18.Osmunda"                        FW_OPEN "5839"   FW_CLOSE "\n"), "KISS OSM_5\\"            },
    {19, 1, text("\t19.Arvi"                           FW_OPEN "Jolm"   FW_CLOSE "\n"), "KISS ARVI_J\\"           },
    {20, 1, text("\t20.Princess and Queen Ombrine"     FW_OPEN "Pallu"  FW_CLOSE "\n"), "KISS OMBR_P\\"           },
    {21, 1, text("\t21.Cassebert"                      FW_OPEN "Nirra"  FW_CLOSE "\n"), "KISS CASS_N\\"           },
    {22, 1, text("\t22.Kerrin"                         FW_OPEN "Tamsk"  FW_CLOSE "\n"), "KISS KER_T\\"            },
    {23, 1, text("\t23.Dessaly"                        FW_OPEN "Gorsa"  FW_CLOSE "\n"), "KISS DESS_G\\"           },
    {24, 1, text("\t24.SD Ebrelle at home"             FW_OPEN "Wibbe"  FW_CLOSE "\n"), "KISS EBR_W\\"            },
    {25, 1, text("\t25.Ebrelle of the title"           FW_OPEN "Gorsa"  FW_CLOSE "\n"), "KISS Y_ETC\\Y_TITLE.CNF" },
    {26, 2, text("\t26.Joint group portrait\n"),                                        "KISS G_ALL.CNF"          },
    {27, 2, text("\t27.Dravik council\n"),                                              "KISS DRAVIK.CNF"         },
    {28, 2, text("\t28.Velora team plus\n"),                                            "KISS VELORAT.CNF"        },
    {29, 2, text("\t29.Velora uniform show, morning\n"),                                "KISS VELORA1.CNF"        },
    {30, 2, text("\t30.Velora uniform show, afternoon\n"),                              "KISS VELORA2.CNF"        },
    {31, 2, text("\t31.Harvane and Tolly\n"),                                           "KISS TOLLY.CNF"          },
    {32, 2, text("\t32.Dessaly conquers Earth\n"),                                      "KISS C_DESS.CNF"         },
};

// Opens the title set once at start. Entry 25 is the title set, so the two
// share one text.
inline constexpr const char* title_command = set_catalogue[24].command_line;

#undef FW_OPEN
#undef FW_CLOSE

// The entry typed as `number`, or nullptr when no set has that number.
const SetEntry* entry_by_number(std::int32_t number);

// The entries listed on one page, a run of consecutive rows of set_catalogue.
struct PageEntries {
    const SetEntry* first;
    std::size_t count;
};
PageEntries entries_of_page(std::int16_t page);

}  // namespace kissmenu
