/* Values for the conversion of program symbols to script values: a structure of scalars, a char
   pointer, an enumeration and a structure nested 101 levels deep. */

typedef enum
{
    /* Numbering starts at 1, so zero-filled storage matches neither enumerator. */
    CONV_RED = 1,
    CONV_BLUE = 2,
} conv_color_t;

/* Mixes widths and signs, so a reader has to take each member's offset and type from the debug
   information. On 32-bit Arm, big starts at offset 24 whether the enumerations take one byte or
   four, because a long long is aligned to 8 bytes; uc then lies at offset 36 and padding brings
   the size to 40. */
struct conv_sample
{
    int a;
    /* Holds only an address: the characters lie outside the structure and end at the first zero
       byte. */
    const char *s;
    /* Two bytes each, to be sign-extended when widened: -2 is stored as 0xFFFE and -400 as 0xFE70. */
    short shorts[4];
    conv_color_t color;
    /* Has the enumeration's type, but its initial value 7 equals no enumerator, so only the number
       can be shown for it. */
    conv_color_t unnamed;
    long long big;
    /* Single precision: 3.14159f is stored as the nearest float, about 3.1415901, so a comparison
       with the double 3.14159 fails. */
    float f;
    /* The initial 200 fits only when read as unsigned; the same byte taken as a signed char would
       be -56. */
    unsigned char uc;
};

/* The initialisers are positional, so reordering the members of struct conv_sample means
   reordering these values too. The cast on 7 is needed for a number without an enumerator in C++
   and states the intent in C. */
struct conv_sample conv_sample = {-5, "member text", {1, -2, 300, -400}, CONV_BLUE, (conv_color_t)7, 5, 3.14159f, 200};
/* A pointer variable, not an array: its own storage holds an address, and sizeof gives the
   pointer's size rather than the text's length. */
const char *conv_text = "0123456789012345678901234567890123456789012345678901234567890123456789";

/* conv_nest0 holds conv_nest1 ... holds conv_nest100, whose member is an int. */
struct conv_nest100
{
    /* The only scalar in the whole chain; every outer structure adds a level but no data of its
       own. */
    int leaf;
};
/* The chain is defined from the inside out because a member held by value needs a complete type;
   declaring conv_nest0 first would not compile. */
struct conv_nest99
{
    struct conv_nest100 m;
};
struct conv_nest98
{
    struct conv_nest99 m;
};
struct conv_nest97
{
    struct conv_nest98 m;
};
struct conv_nest96
{
    struct conv_nest97 m;
};
struct conv_nest95
{
    struct conv_nest96 m;
};
struct conv_nest94
{
    struct conv_nest95 m;
};
struct conv_nest93
{
    struct conv_nest94 m;
};
struct conv_nest92
{
    struct conv_nest93 m;
};
struct conv_nest91
{
    struct conv_nest92 m;
};
struct conv_nest90
{
    struct conv_nest91 m;
};
struct conv_nest89
{
    struct conv_nest90 m;
};
struct conv_nest88
{
    struct conv_nest89 m;
};
struct conv_nest87
{
    struct conv_nest88 m;
};
struct conv_nest86
{
    struct conv_nest87 m;
};
struct conv_nest85
{
    struct conv_nest86 m;
};
struct conv_nest84
{
    struct conv_nest85 m;
};
struct conv_nest83
{
    struct conv_nest84 m;
};
struct conv_nest82
{
    struct conv_nest83 m;
};
struct conv_nest81
{
    struct conv_nest82 m;
};
struct conv_nest80
{
    struct conv_nest81 m;
};
struct conv_nest79
{
    struct conv_nest80 m;
};
struct conv_nest78
{
    struct conv_nest79 m;
};
struct conv_nest77
{
    struct conv_nest78 m;
};
struct conv_nest76
{
    struct conv_nest77 m;
};
struct conv_nest75
{
    struct conv_nest76 m;
};
struct conv_nest74
{
    struct conv_nest75 m;
};
struct conv_nest73
{
    struct conv_nest74 m;
};
struct conv_nest72
{
    struct conv_nest73 m;
};
struct conv_nest71
{
    struct conv_nest72 m;
};
struct conv_nest70
{
    struct conv_nest71 m;
};
struct conv_nest69
{
    struct conv_nest70 m;
};
struct conv_nest68
{
    struct conv_nest69 m;
};
struct conv_nest67
{
    struct conv_nest68 m;
};
struct conv_nest66
{
    struct conv_nest67 m;
};
struct conv_nest65
{
    struct conv_nest66 m;
};
struct conv_nest64
{
    struct conv_nest65 m;
};
struct conv_nest63
{
    struct conv_nest64 m;
};
struct conv_nest62
{
    struct conv_nest63 m;
};
struct conv_nest61
{
    struct conv_nest62 m;
};
struct conv_nest60
{
    struct conv_nest61 m;
};
struct conv_nest59
{
    struct conv_nest60 m;
};
struct conv_nest58
{
    struct conv_nest59 m;
};
struct conv_nest57
{
    struct conv_nest58 m;
};
struct conv_nest56
{
    struct conv_nest57 m;
};
struct conv_nest55
{
    struct conv_nest56 m;
};
struct conv_nest54
{
    struct conv_nest55 m;
};
struct conv_nest53
{
    struct conv_nest54 m;
};
struct conv_nest52
{
    struct conv_nest53 m;
};
struct conv_nest51
{
    struct conv_nest52 m;
};
struct conv_nest50
{
    /* Halfway point: from here 50 steps through m lead to conv_nest100, so this type spans 51
       structures. In general conv_nestK spans 101 - K of them. */
    struct conv_nest51 m;
};
struct conv_nest49
{
    struct conv_nest50 m;
};
struct conv_nest48
{
    struct conv_nest49 m;
};
struct conv_nest47
{
    struct conv_nest48 m;
};
struct conv_nest46
{
    struct conv_nest47 m;
};
struct conv_nest45
{
    struct conv_nest46 m;
};
struct conv_nest44
{
    struct conv_nest45 m;
};
struct conv_nest43
{
    struct conv_nest44 m;
};
struct conv_nest42
{
    struct conv_nest43 m;
};
struct conv_nest41
{
    struct conv_nest42 m;
};
struct conv_nest40
{
    struct conv_nest41 m;
};
struct conv_nest39
{
    struct conv_nest40 m;
};
struct conv_nest38
{
    struct conv_nest39 m;
};
struct conv_nest37
{
    struct conv_nest38 m;
};
struct conv_nest36
{
    struct conv_nest37 m;
};
struct conv_nest35
{
    struct conv_nest36 m;
};
struct conv_nest34
{
    struct conv_nest35 m;
};
struct conv_nest33
{
    struct conv_nest34 m;
};
struct conv_nest32
{
    struct conv_nest33 m;
};
struct conv_nest31
{
    struct conv_nest32 m;
};
struct conv_nest30
{
    struct conv_nest31 m;
};
struct conv_nest29
{
    struct conv_nest30 m;
};
struct conv_nest28
{
    struct conv_nest29 m;
};
struct conv_nest27
{
    struct conv_nest28 m;
};
struct conv_nest26
{
    struct conv_nest27 m;
};
struct conv_nest25
{
    struct conv_nest26 m;
};
struct conv_nest24
{
    struct conv_nest25 m;
};
struct conv_nest23
{
    struct conv_nest24 m;
};
struct conv_nest22
{
    struct conv_nest23 m;
};
struct conv_nest21
{
    struct conv_nest22 m;
};
struct conv_nest20
{
    struct conv_nest21 m;
};
struct conv_nest19
{
    struct conv_nest20 m;
};
struct conv_nest18
{
    struct conv_nest19 m;
};
struct conv_nest17
{
    struct conv_nest18 m;
};
struct conv_nest16
{
    struct conv_nest17 m;
};
struct conv_nest15
{
    struct conv_nest16 m;
};
struct conv_nest14
{
    struct conv_nest15 m;
};
struct conv_nest13
{
    struct conv_nest14 m;
};
struct conv_nest12
{
    struct conv_nest13 m;
};
struct conv_nest11
{
    struct conv_nest12 m;
};
struct conv_nest10
{
    struct conv_nest11 m;
};
struct conv_nest9
{
    struct conv_nest10 m;
};
struct conv_nest8
{
    struct conv_nest9 m;
};
struct conv_nest7
{
    struct conv_nest8 m;
};
struct conv_nest6
{
    struct conv_nest7 m;
};
struct conv_nest5
{
    struct conv_nest6 m;
};
struct conv_nest4
{
    struct conv_nest5 m;
};
struct conv_nest3
{
    struct conv_nest4 m;
};
struct conv_nest2
{
    struct conv_nest3 m;
};
/* Spans exactly 100 structures, one fewer than conv_nest0; removing or adding a link anywhere in
   the chain shifts this count. */
struct conv_nest1
{
    struct conv_nest2 m;
};
/* Getting from here to the integer takes 100 accesses to m and then leaf. Since each structure has
   a single member at offset 0, all the levels share one address and the size stays that of one
   int. */
struct conv_nest0
{
    struct conv_nest1 m;
};
/* The single 0 reaches leaf through C's brace elision, so no nested braces are needed for the 101
   levels. */
struct conv_nest0 conv_deep = {0};
