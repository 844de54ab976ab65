/*
 * Turns the packed language code of an MP4 track into an English name. The work takes two steps:
 * CodeOfPacked unpacks the number into three letters without needing an object, and NameOf looks
 * those letters up in the map that the constructor filled from the static table. For example,
 * packed 0x15C7 becomes "eng", which gives "English". The map is the only state, and it can change
 * after construction, because a lookup of an unknown code adds an entry to it.
 */
#include "mp4/LanguageTable.h"

namespace {

// ISO 639-2 codes (bibliographic and terminology forms) with their English
// names cut before the first character that is not an ASCII letter.
const std::pair<const char*, const char*> kLanguages[] = {
    {"aar", "Afar"}, {"abk", "Abkhazian"}, {"ace", "Achinese"}, {"ach", "Acoli"}, {"ada", "Adangme"},
    {"ady", "Adyghe"}, {"afa", "Afro"}, {"afh", "Afrihili"}, {"afr", "Afrikaans"}, {"ain", "Ainu"},
    {"aka", "Akan"}, {"akk", "Akkadian"}, {"alb", "Albanian"}, {"ale", "Aleut"}, {"alg", "Algonquian"},
    {"alt", "Southern"}, {"amh", "Amharic"}, {"ang", "English"}, {"anp", "Angika"}, {"apa", "Apache"},
    {"ara", "Arabic"}, {"arc", "Official"}, {"arg", "Aragonese"}, {"arm", "Armenian"}, {"arn", "Mapudungun"},
    {"arp", "Arapaho"}, {"art", "Artificial"}, {"arw", "Arawak"}, {"asm", "Assamese"}, {"ast", "Asturian"},
    {"ath", "Athapascan"}, {"aus", "Australian"}, {"ava", "Avaric"}, {"ave", "Avestan"}, {"awa", "Awadhi"},
    {"aym", "Aymara"}, {"aze", "Azerbaijani"}, {"bad", "Banda"}, {"bai", "Bamileke"}, {"bak", "Bashkir"},
    {"bal", "Baluchi"}, {"bam", "Bambara"}, {"ban", "Balinese"}, {"baq", "Basque"}, {"bas", "Basa"},
    {"bat", "Baltic"}, {"bej", "Beja"}, {"bel", "Belarusian"}, {"bem", "Bemba"}, {"ben", "Bengali"},
    {"ber", "Berber"}, {"bho", "Bhojpuri"}, {"bih", "Bihari"}, {"bik", "Bikol"}, {"bin", "Bini"},
    {"bis", "Bislama"}, {"bla", "Siksika"}, {"bnt", "Bantu"}, {"bod", "Tibetan"}, {"bos", "Bosnian"},
    {"bra", "Braj"}, {"bre", "Breton"}, {"btk", "Batak"}, {"bua", "Buriat"}, {"bug", "Buginese"},
    {"bul", "Bulgarian"}, {"bur", "Burmese"}, {"byn", "Blin"}, {"cad", "Caddo"}, {"cai", "Central"},
    {"car", "Galibi"}, {"cat", "Catalan"}, {"cau", "Caucasian"}, {"ceb", "Cebuano"}, {"cel", "Celtic"},
    {"ces", "Czech"}, {"cha", "Chamorro"}, {"chb", "Chibcha"}, {"che", "Chechen"}, {"chg", "Chagatai"},
    {"chi", "Chinese"}, {"chk", "Chuukese"}, {"chm", "Mari"}, {"chn", "Chinook"}, {"cho", "Choctaw"},
    {"chp", "Chipewyan"}, {"chr", "Cherokee"}, {"chu", "Church"}, {"chv", "Chuvash"}, {"chy", "Cheyenne"},
    {"cmc", "Chamic"}, {"cop", "Coptic"}, {"cor", "Cornish"}, {"cos", "Corsican"}, {"cpe", "Creoles"},
    {"cpf", "Creoles"}, {"cpp", "Creoles"}, {"cre", "Cree"}, {"crh", "Crimean"}, {"crp", "Creoles"},
    {"csb", "Kashubian"}, {"cus", "Cushitic"}, {"cym", "Welsh"}, {"cze", "Czech"}, {"dak", "Dakota"},
    {"dan", "Danish"}, {"dar", "Dargwa"}, {"day", "Land"}, {"del", "Delaware"}, {"den", "Slave"},
    {"deu", "German"}, {"dgr", "Dogrib"}, {"din", "Dinka"}, {"div", "Divehi"}, {"doi", "Dogri"},
    {"dra", "Dravidian"}, {"dsb", "Lower"}, {"dua", "Duala"}, {"dum", "Dutch"}, {"dut", "Dutch"}, {"dyu", "Dyula"},
    {"dzo", "Dzongkha"}, {"efi", "Efik"}, {"egy", "Egyptian"}, {"eka", "Ekajuk"}, {"ell", "Greek"},
    {"elx", "Elamite"}, {"eng", "English"}, {"enm", "English"}, {"epo", "Esperanto"}, {"est", "Estonian"},
    {"eus", "Basque"}, {"ewe", "Ewe"}, {"ewo", "Ewondo"}, {"fan", "Fang"}, {"fao", "Faroese"}, {"fas", "Persian"},
    {"fat", "Fanti"}, {"fij", "Fijian"}, {"fil", "Filipino"}, {"fin", "Finnish"}, {"fiu", "Finno"}, {"fon", "Fon"},
    {"fra", "French"}, {"fre", "French"}, {"frm", "French"}, {"fro", "French"}, {"frr", "Northern"},
    {"frs", "Eastern"}, {"fry", "Western"}, {"ful", "Fulah"}, {"fur", "Friulian"}, {"gaa", "Ga"}, {"gay", "Gayo"},
    {"gba", "Gbaya"}, {"gem", "Germanic"}, {"geo", "Georgian"}, {"ger", "German"}, {"gez", "Geez"},
    {"gil", "Gilbertese"}, {"gla", "Gaelic"}, {"gle", "Irish"}, {"glg", "Galician"}, {"glv", "Manx"},
    {"gmh", "German"}, {"goh", "German"}, {"gon", "Gondi"}, {"gor", "Gorontalo"}, {"got", "Gothic"},
    {"grb", "Grebo"}, {"grc", "Greek"}, {"gre", "Greek"}, {"grn", "Guarani"}, {"gsw", "Swiss"},
    {"guj", "Gujarati"}, {"gwi", "Gwich"}, {"hai", "Haida"}, {"hat", "Haitian"}, {"hau", "Hausa"},
    {"haw", "Hawaiian"}, {"heb", "Hebrew"}, {"her", "Herero"}, {"hil", "Hiligaynon"}, {"him", "Himachali"},
    {"hin", "Hindi"}, {"hit", "Hittite"}, {"hmn", "Hmong"}, {"hmo", "Hiri"}, {"hrv", "Croatian"}, {"hsb", "Upper"},
    {"hun", "Hungarian"}, {"hup", "Hupa"}, {"hye", "Armenian"}, {"iba", "Iban"}, {"ibo", "Igbo"},
    {"ice", "Icelandic"}, {"ido", "Ido"}, {"iii", "Sichuan"}, {"ijo", "Ijo"}, {"iku", "Inuktitut"},
    {"ile", "Interlingue"}, {"ilo", "Iloko"}, {"ina", "Interlingua"}, {"inc", "Indic"}, {"ind", "Indonesian"},
    {"ine", "Indo"}, {"inh", "Ingush"}, {"ipk", "Inupiaq"}, {"ira", "Iranian"}, {"iro", "Iroquoian"},
    {"isl", "Icelandic"}, {"ita", "Italian"}, {"jav", "Javanese"}, {"jbo", "Lojban"}, {"jpn", "Japanese"},
    {"jpr", "Judeo"}, {"jrb", "Judeo"}, {"kaa", "Kara"}, {"kab", "Kabyle"}, {"kac", "Kachin"},
    {"kal", "Kalaallisut"}, {"kam", "Kamba"}, {"kan", "Kannada"}, {"kar", "Karen"}, {"kas", "Kashmiri"},
    {"kat", "Georgian"}, {"kau", "Kanuri"}, {"kaw", "Kawi"}, {"kaz", "Kazakh"}, {"kbd", "Kabardian"},
    {"kha", "Khasi"}, {"khi", "Khoisan"}, {"khm", "Central"}, {"kho", "Khotanese"}, {"kik", "Kikuyu"},
    {"kin", "Kinyarwanda"}, {"kir", "Kirghiz"}, {"kmb", "Kimbundu"}, {"kok", "Konkani"}, {"kom", "Komi"},
    {"kon", "Kongo"}, {"kor", "Korean"}, {"kos", "Kosraean"}, {"kpe", "Kpelle"}, {"krc", "Karachay"},
    {"krl", "Karelian"}, {"kro", "Kru"}, {"kru", "Kurukh"}, {"kua", "Kuanyama"}, {"kum", "Kumyk"},
    {"kur", "Kurdish"}, {"kut", "Kutenai"}, {"lad", "Ladino"}, {"lah", "Lahnda"}, {"lam", "Lamba"}, {"lao", "Lao"},
    {"lat", "Latin"}, {"lav", "Latvian"}, {"lez", "Lezghian"}, {"lim", "Limburgan"}, {"lin", "Lingala"},
    {"lit", "Lithuanian"}, {"lol", "Mongo"}, {"loz", "Lozi"}, {"ltz", "Luxembourgish"}, {"lua", "Luba"},
    {"lub", "Luba"}, {"lug", "Ganda"}, {"lui", "Luiseno"}, {"lun", "Lunda"}, {"luo", "Luo"}, {"lus", "Lushai"},
    {"mac", "Macedonian"}, {"mad", "Madurese"}, {"mag", "Magahi"}, {"mah", "Marshallese"}, {"mai", "Maithili"},
    {"mak", "Makasar"}, {"mal", "Malayalam"}, {"man", "Mandingo"}, {"mao", "Maori"}, {"map", "Austronesian"},
    {"mar", "Marathi"}, {"mas", "Masai"}, {"may", "Malay"}, {"mdf", "Moksha"}, {"mdr", "Mandar"}, {"men", "Mende"},
    {"mga", "Irish"}, {"mic", "Mi"}, {"min", "Minangkabau"}, {"mis", "Uncoded"}, {"mkd", "Macedonian"},
    {"mkh", "Mon"}, {"mlg", "Malagasy"}, {"mlt", "Maltese"}, {"mnc", "Manchu"}, {"mni", "Manipuri"},
    {"mno", "Manobo"}, {"moh", "Mohawk"}, {"mon", "Mongolian"}, {"mos", "Mossi"}, {"mri", "Maori"},
    {"msa", "Malay"}, {"mul", "Multiple"}, {"mun", "Munda"}, {"mus", "Creek"}, {"mwl", "Mirandese"},
    {"mwr", "Marwari"}, {"mya", "Burmese"}, {"myn", "Mayan"}, {"myv", "Erzya"}, {"nah", "Nahuatl"},
    {"nai", "North"}, {"nap", "Neapolitan"}, {"nau", "Nauru"}, {"nav", "Navajo"}, {"nbl", "Ndebele"},
    {"nde", "Ndebele"}, {"ndo", "Ndonga"}, {"nds", "Low"}, {"nep", "Nepali"}, {"new", "Nepal"}, {"nia", "Nias"},
    {"nic", "Niger"}, {"niu", "Niuean"}, {"nld", "Dutch"}, {"nno", "Norwegian"}, {"nob", "Bokm"}, {"nog", "Nogai"},
    {"non", "Norse"}, {"nor", "Norwegian"}, {"nqo", "N"}, {"nso", "Pedi"}, {"nub", "Nubian"}, {"nwc", "Classical"},
    {"nya", "Chichewa"}, {"nym", "Nyamwezi"}, {"nyn", "Nyankole"}, {"nyo", "Nyoro"}, {"nzi", "Nzima"},
    {"oci", "Occitan"}, {"oji", "Ojibwa"}, {"ori", "Oriya"}, {"orm", "Oromo"}, {"osa", "Osage"},
    {"oss", "Ossetian"}, {"ota", "Turkish"}, {"oto", "Otomian"}, {"paa", "Papuan"}, {"pag", "Pangasinan"},
    {"pal", "Pahlavi"}, {"pam", "Pampanga"}, {"pan", "Panjabi"}, {"pap", "Papiamento"}, {"pau", "Palauan"},
    {"peo", "Persian"}, {"per", "Persian"}, {"phi", "Philippine"}, {"phn", "Phoenician"}, {"pli", "Pali"},
    {"pol", "Polish"}, {"pon", "Pohnpeian"}, {"por", "Portuguese"}, {"pra", "Prakrit"}, {"pro", "Proven"},
    {"pus", "Pushto"}, {"que", "Quechua"}, {"raj", "Rajasthani"}, {"rap", "Rapanui"}, {"rar", "Rarotongan"},
    {"roa", "Romance"}, {"roh", "Romansh"}, {"rom", "Romany"}, {"ron", "Romanian"}, {"rum", "Romanian"},
    {"run", "Rundi"}, {"rup", "Aromanian"}, {"rus", "Russian"}, {"sad", "Sandawe"}, {"sag", "Sango"},
    {"sah", "Yakut"}, {"sai", "South"}, {"sal", "Salishan"}, {"sam", "Samaritan"}, {"san", "Sanskrit"},
    {"sas", "Sasak"}, {"sat", "Santali"}, {"scn", "Sicilian"}, {"sco", "Scots"}, {"sel", "Selkup"},
    {"sem", "Semitic"}, {"sga", "Irish"}, {"sgn", "Sign"}, {"shn", "Shan"}, {"sid", "Sidamo"}, {"sin", "Sinhala"},
    {"sio", "Siouan"}, {"sit", "Sino"}, {"sla", "Slavic"}, {"slo", "Slovak"}, {"slv", "Slovenian"},
    {"sma", "Southern"}, {"sme", "Northern"}, {"smi", "Sami"}, {"smj", "Lule"}, {"smn", "Inari"},
    {"smo", "Samoan"}, {"sms", "Skolt"}, {"sna", "Shona"}, {"snd", "Sindhi"}, {"snk", "Soninke"},
    {"sog", "Sogdian"}, {"som", "Somali"}, {"son", "Songhai"}, {"sot", "Sotho"}, {"spa", "Spanish"},
    {"sqi", "Albanian"}, {"srd", "Sardinian"}, {"srn", "Sranan"}, {"srp", "Serbian"}, {"srr", "Serer"},
    {"ssa", "Nilo"}, {"ssw", "Swati"}, {"suk", "Sukuma"}, {"sun", "Sundanese"}, {"sus", "Susu"},
    {"sux", "Sumerian"}, {"swa", "Swahili"}, {"swe", "Swedish"}, {"syc", "Classical"}, {"syr", "Syriac"},
    {"tah", "Tahitian"}, {"tai", "Tai"}, {"tam", "Tamil"}, {"tat", "Tatar"}, {"tel", "Telugu"}, {"tem", "Timne"},
    {"ter", "Tereno"}, {"tet", "Tetum"}, {"tgk", "Tajik"}, {"tgl", "Tagalog"}, {"tha", "Thai"}, {"tib", "Tibetan"},
    {"tig", "Tigre"}, {"tir", "Tigrinya"}, {"tiv", "Tiv"}, {"tkl", "Tokelau"}, {"tlh", "Klingon"},
    {"tli", "Tlingit"}, {"tmh", "Tamashek"}, {"tog", "Tonga"}, {"ton", "Tonga"}, {"tpi", "Tok"},
    {"tsi", "Tsimshian"}, {"tsn", "Tswana"}, {"tso", "Tsonga"}, {"tuk", "Turkmen"}, {"tum", "Tumbuka"},
    {"tup", "Tupi"}, {"tur", "Turkish"}, {"tut", "Altaic"}, {"tvl", "Tuvalu"}, {"twi", "Twi"}, {"tyv", "Tuvinian"},
    {"udm", "Udmurt"}, {"uga", "Ugaritic"}, {"uig", "Uighur"}, {"ukr", "Ukrainian"}, {"umb", "Umbundu"},
    {"und", "Undetermined"}, {"urd", "Urdu"}, {"uzb", "Uzbek"}, {"vai", "Vai"}, {"ven", "Venda"},
    {"vie", "Vietnamese"}, {"vol", "Volap"}, {"vot", "Votic"}, {"wak", "Wakashan"}, {"wal", "Walamo"},
    {"war", "Waray"}, {"was", "Washo"}, {"wel", "Welsh"}, {"wen", "Sorbian"}, {"wln", "Walloon"}, {"wol", "Wolof"},
    {"xal", "Kalmyk"}, {"xho", "Xhosa"}, {"yao", "Yao"}, {"yap", "Yapese"}, {"yid", "Yiddish"}, {"yor", "Yoruba"},
    {"ypk", "Yupik"}, {"zap", "Zapotec"}, {"zbl", "Blissymbols"}, {"zen", "Zenaga"}, {"zgh", "Standard"},
    {"zha", "Zhuang"}, {"zho", "Chinese"}, {"znd", "Zande"}, {"zul", "Zulu"}, {"zun", "Zuni"}, {"zxx", "No"},
    {"zza", "Zaza"},
};

}  // namespace

// Fills the map once, so every later lookup is a search by code in the map and the static array is
// not read again. Each object holds its own full copy of the table, so one long-lived instance
// costs less than building a new one for each track. The order of the rows in the array has no
// effect on lookups, since std::map sorts by key.
CLanguageTable::CLanguageTable() {
    // Both halves of a row are C strings, and emplace builds the map's own std::string objects
    // from them. It does not replace an existing key, so if a code were listed twice, the first
    // row would win and the later one would be dropped silently. Only codes have to be unique:
    // names repeat freely, as "ang", "enm" and "eng" all give "English", and "ger" and "deu" both
    // give "German". A name therefore can't be turned back into one code.
    for (const auto& [code, name] : kLanguages) m_names.emplace(code, name);
}

// Returns a copy, so the caller's string does not depend on the map. The match is exact and
// case-sensitive: "deu" gives "German", while "DEU" counts as unknown and gives an empty string.
// Because a miss inserts, the method can't be const, and Size() grows by one the first time a
// given unknown code is asked for but not on repeats. For the same reason, threads sharing one
// object must serialize their calls, even though the call looks like a plain read. Using find()
// instead would change what Size() reports after a miss.
std::string CLanguageTable::NameOf(const std::string& code) {
    // Like a map lookup with [], an unknown code leaves an empty entry behind.
    return m_names[code];
}

// Each letter takes five bits, the first one highest, and holds its place in the alphabet from 1
// for 'a' to 26 for 'z'. Example: 0x55C4 splits into 21, 14 and 4, which become 'u', 'n' and 'd',
// and NameOf("und") gives "Undetermined". Nothing is checked here: a field of 0 gives a backquote
// and 27 to 31 give characters past 'z', so packed 0 yields three backquotes. Such strings match
// no row of the table, and NameOf then returns an empty name for them.
std::string CLanguageTable::CodeOfPacked(std::uint32_t packed) {
    // The string gets its full length of three first, so that the indexed writes below stay in
    // range. The spaces are placeholders, and all three are overwritten.
    std::string code(3, ' ');
    // Bits 10 to 14. The mask also drops bit 15 and anything above it, so 0x95C7 and 0x15C7 both
    // decode to "eng". OR works like an addition here because 0x60 has none of the low five bits
    // set: 5 | 0x60 is 0x65, the letter 'e'.
    code[0] = static_cast<char>(((packed >> 10) & 0x1F) | 0x60);
    // Bits 5 to 9. In 0x15C7 the shift leaves 0xAE, the mask cuts that to 14, and 14 | 0x60 is
    // 0x6E, the letter 'n'.
    code[1] = static_cast<char>(((packed >> 5) & 0x1F) | 0x60);
    // Bits 0 to 4, already in place and so not shifted. In 0x15C7 they hold 7, which becomes 0x67,
    // the letter 'g'.
    code[2] = static_cast<char>((packed & 0x1F) | 0x60);
    return code;
}
