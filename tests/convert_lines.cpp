// Reads one address a line and writes its function caption and result text, tab-separated:
// the bytes every build of the conversion must agree on. It takes the locale of its
// environment first, as a Qt program does, and tells on standard error which locale and
// which number path it runs with.
#include <clocale>
#include <iostream>
#include <string>

#include "convert/convert_address.h"
#include "convert/decimal.h"

int main() {
    const char* locale = std::setlocale(LC_ALL, "");
    std::cerr << "locale " << (locale ? locale : "(none)") << ", "
              << (plcmodbus::decimal::UsesStandardCharconv() ? "standard" : "portable")
              << " number path\n";
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        const plcmodbus::ConversionResult result = plcmodbus::ConvertAddress(line);
        std::cout << result.functionCaption << '\t' << result.resultText << '\n';
    }
    return 0;
}
