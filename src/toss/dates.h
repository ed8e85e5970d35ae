// The date field of a stored message turned into the board's date and time.
#pragma once

#include <string>
#include <string_view>

namespace fp {

struct BoardDateTime {
    std::string date;  // "mm-dd-yy", 8 characters
    std::string time;  // "hh:mm:ss", 8 characters
};

// Recognises "DD Mmm YY  HH:MM:SS" and "Www DD Mmm YY HH:MM"; anything else
// gets the clock's date and time.
BoardDateTime convert_fido_date(std::string_view date_field);

// The final check of a conversion: a date whose month is not 1 to 12 (or
// that is empty) becomes the clock's date and time; a leading blank of the
// date and of the time becomes "0".  Also used when a conversion was cut short.
void finish_board_date(BoardDateTime& result);

}  // namespace fp
