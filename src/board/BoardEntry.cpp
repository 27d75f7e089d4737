#include "board/BoardCheck.h"
#include "board/BoardChild.h"
#include "board/BoardModule.h"

// The board library's one way in, found by name when the program loads it.
extern "C" Q_DECL_EXPORT const BoardModule::Entry* zelvanBoardEntry()
{
    static const BoardModule::Entry entry{
        .check = &BoardLiveCheck::main,
        .child = &BoardChild::main,
    };
    return &entry;
}
