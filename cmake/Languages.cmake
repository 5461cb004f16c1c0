# The languages the program has texts for, in the order in which a preferred language is matched
# against them: each one's table is Velmorine/text/localization/<code>.json. The build copies the
# tables, the desktop entry and the package check read this list; the C++ names the same codes
# in Velmorine/text/language_code.h, and language_code_test holds the two to each other.
set(VELMORINE_LANGUAGES zh-Hans en ja ko ru)
