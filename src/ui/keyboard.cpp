/*
 * A plain key takes one con_getch, an extended key two.
 */
#include "ui/keyboard.h"

#include "platform/console/console.h"

Key read_key() {
    Key k;
    k.code = con_getch();
    if (k.extended()) k.scan = con_getch();
    return k;
}
