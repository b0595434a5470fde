// Menus built from the menu resource into a Qt menu bar, and the accelerator
// table. Popups are found by position in the bar, items by command number.
#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>

#include "platform/ui/resources.h"
#include "platform/ui/window_internal.h"

// Builds a window's Qt menu bar from its resource and keeps, beside the Qt objects, the ids that
// let later calls find an item by number. Choosing an item posts WM_COMMAND to the owner, while
// opening a popup sends WM_INITMENUPOPUP at once, so the window can update its items before they
// appear. Accelerators follow the same path: a matching key refreshes and checks the menu item
// before its command is sent. The functions at the end read or drive this state without a user.
struct AccelTable {
    const AccelTableResource* resource;
};

namespace {

// Searches popups in bar order and stops at the first match, so a duplicated id always resolves to
// its earliest item. The outputs are written only on success. Separators are stored as id 0, so a
// search for 0 finds the first separator.
bool FindItem(HMENU menu, UINT id, int* popup, int* index) {
    for (size_t p = 0; p < menu->ids.size(); ++p)
        for (size_t i = 0; i < menu->ids[p].size(); ++i)
            if (menu->ids[p][i] == id) {
                *popup = static_cast<int>(p);
                *index = static_cast<int>(i);
                return true;
            }
    return false;
}

}  // namespace

// Keeps three vectors in step: items[p][i] and ids[p][i] describe one entry of popups[p]. The Qt
// bar owns the popups and actions, so the returned menu's pointers are good only while the bar
// lives.
HMENU BuildMenuBar(HWND owner, LPCSTR name, QMenuBar* bar) {
    const MenuResource* res = FindMenuResource(name);
    if (res == nullptr || bar == nullptr) return nullptr;
    auto* menu = new Menu;
    menu->bar = bar;
    menu->owner = owner;
    for (int p = 0; p < res->count; ++p) {
        const PopupResource& pr = res->popups[p];
        QMenu* popup = bar->addMenu(FromProgramText(pr.text));
        std::vector<QAction*> actions;
        std::vector<WORD> ids;
        for (int i = 0; i < pr.count; ++i) {
            const MenuItemResource& item = pr.items[i];
            if (item.text == nullptr) {
                actions.push_back(popup->addSeparator());
                // A separator still takes a slot in both vectors; skipping it would shift every
                // later index in this popup.
                ids.push_back(0);
                continue;
            }
            QAction* action = popup->addAction(FromProgramText(item.text));
            WORD id = item.id;
            // Posting lets Qt finish its own menu handling first; the command runs when the
            // message loop reaches it.
            QObject::connect(action, &QAction::triggered, action,
                             [owner, id]() { PostMessage(owner, WM_COMMAND, id, 0); });
            actions.push_back(action);
            ids.push_back(id);
        }
        WORD position = static_cast<WORD>(p);
        QObject::connect(popup, &QMenu::aboutToShow, popup,
                         [owner, position]() { SendMessage(owner, WM_INITMENUPOPUP, 0, MAKELPARAM(position, 0)); });
        menu->popups.push_back(popup);
        menu->items.push_back(actions);
        menu->ids.push_back(ids);
    }
    return menu;
}

HMENU GetMenu(HWND hwnd) { return (hwnd && !hwnd->destroyed) ? hwnd->menu : nullptr; }

HMENU LoadMenu(HINSTANCE, LPCSTR) {
    // Menus exist only as a window's menu bar here; CreateWindow builds them.
    return nullptr;
}

// Returns the state before the change, or -1 when nothing matches. With MF_BYPOSITION the item is
// a popup's place in the bar, and the whole popup is greyed.
int EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    if (menu == nullptr) return -1;
    bool enable = (flags & (MF_GRAYED | MF_DISABLED)) == 0;
    QAction* action = nullptr;
    if (flags & MF_BYPOSITION) {
        if (item >= menu->popups.size()) return -1;
        action = menu->popups[item]->menuAction();
    } else {
        int p, i;
        if (!FindItem(menu, item, &p, &i)) return -1;
        action = menu->items[p][i];
    }
    int previous = action->isEnabled() ? static_cast<int>(MF_ENABLED) : static_cast<int>(MF_GRAYED);
    action->setEnabled(enable);
    return previous;
}

int CheckMenuItem(HMENU menu, UINT item, UINT flags) {
    if (menu == nullptr) return -1;
    QAction* action = nullptr;
    if (flags & MF_BYPOSITION) {
        return -1;  // popups in the bar carry no check marks
    } else {
        int p, i;
        if (!FindItem(menu, item, &p, &i)) return -1;
        action = menu->items[p][i];
    }
    int previous = action->isChecked() ? static_cast<int>(MF_CHECKED) : static_cast<int>(MF_UNCHECKED);
    // Only a checked item is checkable, so unchecked items show no empty box.
    bool checked = (flags & MF_CHECKED) != 0;
    // Checkable goes first because a check takes effect only on a checkable action.
    action->setCheckable(checked);
    action->setChecked(checked);
    return previous;
}

void DrawMenuBar(HWND hwnd) {
    if (hwnd && !hwnd->destroyed && hwnd->menu) hwnd->menu->bar->update();
}

HACCEL LoadAccelerators(HINSTANCE, LPCSTR name) {
    // Only numeric names are accepted: the pointer itself carries the 16-bit number and must not
    // be read as a string.
    if (!IS_INTRESOURCE(name)) return nullptr;
    const AccelTableResource* res = FindAccelResource(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name)));
    if (res == nullptr) return nullptr;
    return new AccelTable{res};
}

// A result of 1 means the key is used up, even when its command is greyed; 0 leaves the message to
// the caller.
int TranslateAccelerator(HWND hwnd, HACCEL accel, MSG* msg) {
    if (hwnd == nullptr || accel == nullptr || msg == nullptr) return 0;
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return 0;
    bool alt = (msg->lParam & KF_ALTDOWN_LPARAM) != 0;
    Qt::KeyboardModifiers mods = QGuiApplication::keyboardModifiers();
    bool shift = (mods & Qt::ShiftModifier) != 0;
    bool control = (mods & Qt::ControlModifier) != 0;
    const AccelTableResource* table = accel->resource;
    for (int i = 0; i < table->count; ++i) {
        const AccelResource& e = table->entries[i];
        if (e.key != msg->wParam) continue;
        // Modifiers must match exactly: an entry with only FCONTROL is passed over while Ctrl and
        // Shift are both down.
        if (((e.flags & FALT) != 0) != alt) continue;
        if (((e.flags & FSHIFT) != 0) != shift) continue;
        if (((e.flags & FCONTROL) != 0) != control) continue;

        HMENU menu = GetMenu(hwnd);
        int p, idx;
        if (menu != nullptr && FindItem(menu, e.command, &p, &idx)) {
            // A greyed popup's commands are out of reach, as its items are.
            if (!menu->popups[p]->menuAction()->isEnabled()) return 1;
            // Sent before the item's test, since the window may grey or enable items in reply;
            // otherwise the state could date from the last opening. Commands absent from the menu
            // skip both tests.
            SendMessage(hwnd, WM_INITMENUPOPUP, 0, MAKELPARAM(static_cast<WORD>(p), 0));
            if (!menu->items[p][idx]->isEnabled()) return 1;
        }
        SendMessage(hwnd, WM_COMMAND, e.command, MAKELPARAM(0, 1));
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- queries for tests

int PlatformPopupCount(HMENU menu) { return menu ? static_cast<int>(menu->popups.size()) : 0; }

bool PlatformPopupEnabled(HMENU menu, int position) {
    return menu && position >= 0 && position < static_cast<int>(menu->popups.size()) &&
           menu->popups[position]->menuAction()->isEnabled();
}

QString PlatformPopupText(HMENU menu, int position) {
    if (!menu || position < 0 || position >= static_cast<int>(menu->popups.size())) return QString();
    return menu->popups[position]->title();
}

std::vector<std::pair<WORD, QString>> PlatformPopupItems(HMENU menu, int position) {
    std::vector<std::pair<WORD, QString>> out;
    if (!menu || position < 0 || position >= static_cast<int>(menu->popups.size())) return out;
    for (size_t i = 0; i < menu->items[position].size(); ++i)
        out.emplace_back(menu->ids[position][i], menu->ids[position][i] ? menu->items[position][i]->text() : QString());
    return out;
}

// Returns -1 for an unknown id, 0 for an enabled, unchecked item, and both flags together for one
// that is greyed and checked.
int PlatformMenuItemState(HMENU menu, WORD id) {
    int p, i;
    if (!menu || !FindItem(menu, id, &p, &i)) return -1;
    QAction* a = menu->items[p][i];
    return (a->isEnabled() ? 0 : static_cast<int>(MF_GRAYED)) | (a->isChecked() ? static_cast<int>(MF_CHECKED) : 0);
}

// Raises only the signal, so the window gets WM_INITMENUPOPUP without a popup appearing.
void PlatformOpenPopup(HMENU menu, int position) {
    if (!menu || position < 0 || position >= static_cast<int>(menu->popups.size())) return;
    emit menu->popups[position]->aboutToShow();
}

// The command is only posted, so messages must be pumped before its effect shows. Item states are
// taken as they stand; PlatformOpenPopup refreshes them.
void PlatformChooseItem(HMENU menu, WORD id) {
    int p, i;
    if (menu && FindItem(menu, id, &p, &i) && menu->items[p][i]->isEnabled()) menu->items[p][i]->trigger();
}
