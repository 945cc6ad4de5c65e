// The menu's screens as fixed bytes, typed in from the menu's own texts and
// its page layout, for tests to compare the program's output with. Nothing
// here is taken from the program's sources.
#pragma once

#include <string>

namespace golden {

// "\x81\x69" and "\x81\x6A" are the fullwidth parentheses around a handle.
#define L(number_and_title, handle) "\t" number_and_title "\x81\x69" handle "\x81\x6A\n"

inline const std::string clear_text = "\x1b\x5b\x32\x4a\x0a";
inline const std::string blank_line = "\x0a";
inline const std::string menu_switch_line =
    "\x09\x20\x30\x2e\x83\x81\x83\x6a\x83\x85\x81\x5b\x90\xd8\x82\xe8\x91\xd6\x82\xa6\x0a";
inline const std::string next_page_trailer =
    "\x09\x8e\x9f\x83\x79\x81\x5b\x83\x57\x82\xd6\x91\xb1\x82\xad\x0a\x0a";
inline const std::string first_page_trailer =
    "\x09\x90\xe6\x93\xaa\x83\x79\x81\x5b\x83\x57\x82\xd6\x0a\x0a";
inline const std::string prompt_text =
    "\x09\x94\xd4\x8d\x86\x82\xf0\x91\x49\x91\xf0\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2"
    "\x81\x69\x8f\x49\x97\xb9\x82\xcd\x39\x39\x82\xc5\x82\xb7\x81\x6a\x20\x3e\x20";

inline const std::string page0_body =
    L(" 1.Ondrise", "Tamsk") L(" 2.Wistel", "Vubo") L(" 3.Nimbrelle", "Fenri")
    L(" 4.Tiffa", "Gorsa") L(" 5.Zelvine", "Pallu") L(" 6.Quenna", "Gorsa")
    L(" 7.Dravik council and Lolo", "Nirra") L(" 8.Arvessa", "Pallu") L(" 9.Pelloa", "Vubo")
    L("10.Pelloa", "Nirra") L("11.Pelloa", "Pallu") L("12.SD Ebrelle", "Tamsk")
    L("13.Lumetta", "Braska") L("14.Lumetta", "Tamsk") L("15.Harvane", "Gorsa");
inline const std::string page1_body =
    L("16.Mini Arvessa", "Pallu") L("17.Osmunda", "Vubo") L("18.Osmunda", "5839")
    L("19.Arvi", "Jolm") L("20.Princess and Queen Ombrine", "Pallu") L("21.Cassebert", "Nirra")
    L("22.Kerrin", "Tamsk") L("23.Dessaly", "Gorsa") L("24.SD Ebrelle at home", "Wibbe")
    L("25.Ebrelle of the title", "Gorsa");
inline const std::string page2_body =
    "\t26.Joint group portrait\n"
    "\t27.Dravik council\n"
    "\t28.Velora team plus\n"
    "\t29.Velora uniform show, morning\n"
    "\t30.Velora uniform show, afternoon\n"
    "\t31.Harvane and Tolly\n"
    "\t32.Dessaly conquers Earth\n";

#undef L

inline const std::string head = clear_text + blank_line + menu_switch_line;

inline const std::string page0 = head + page0_body + next_page_trailer + prompt_text;
inline const std::string page1 =
    head + page1_body + next_page_trailer + std::string(5, '\n') + prompt_text;
inline const std::string page2 =
    head + page2_body + first_page_trailer + std::string(8, '\n') + prompt_text;

inline const std::string& page(int p) { return p == 0 ? page0 : p == 1 ? page1 : page2; }

}  // namespace golden
