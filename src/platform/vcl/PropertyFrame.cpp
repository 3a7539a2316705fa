// The property frame: pages as tabs, items as controls, values staged in the pages until
// "OK" or "Appliquer".
#include "platform/vcl/PropertyFrame.h"

#include "platform/vcl/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <vector>

namespace vcl {
namespace {

// Shared by the setter and the frame. Being a function-local static, the hook is built on first
// use and starts empty, which means no hook.
std::function<void(QDialog*)>& ShownHook() {
    static std::function<void(QDialog*)> hook;
    return hook;
}

// One tab of the frame. The view's reference keeps the page alive while signal handlers in
// FillPage hold plain pointers to it.
struct PageView {
    ds::ComPtr<ds::IPropertyPage> page;
    QWidget* widget = nullptr;
    // Position among the kept pages, not in the caller's array: if the second of three pages is
    // left out, the third gets index 1 and its first item is named "page1.item0".
    int index = 0;
};

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Rebuilds the controls of a page from its items and current values.
void FillPage(PageView& v, const std::function<void()>& changed) {
    // The cast relies on the caller having given the widget a QFormLayout.
    auto* form = static_cast<QFormLayout*>(v.widget->layout());
    // removeRow also deletes the row's label and control, so no pointer to an old control may be
    // used after a refill. For the same reason a refill must not run from a signal of one of these
    // controls.
    while (form->rowCount() > 0)
        form->removeRow(0);
    std::vector<ds::PropertyItem> items;
    v.page->GetItems(&items);
    for (size_t i = 0; i < items.size(); ++i) {
        const ds::PropertyItem& it = items[i];
        int32_t value = 0;
        std::string text;
        v.page->GetValue(int32_t(i), &value, &text);
        QString name = QString("page%1.item%2").arg(v.index).arg(i);
        ds::IPropertyPage* page = v.page.get();
        int32_t item = int32_t(i);
        QWidget* control = nullptr;
        switch (it.kind) {
        case ds::PropertyItem::Integer: {
            auto* row = new QWidget;
            auto* box = new QHBoxLayout(row);
            box->setContentsMargins(0, 0, 0, 0);
            auto* slider = new QSlider(Qt::Horizontal);
            auto* spin = new QSpinBox;
            slider->setRange(it.minimum, it.maximum);
            spin->setRange(it.minimum, it.maximum);
            slider->setSingleStep(it.step);
            spin->setSingleStep(it.step);
            // Values are set before any signal is connected, so filling a page never writes back
            // to it or marks it as changed.
            slider->setValue(value);
            spin->setValue(value);
            spin->setObjectName(name);
            slider->setObjectName(name + ".slider");
            // The two controls follow each other without looping, because setValue emits nothing
            // when the value is unchanged. Only the spin box writes to the page: dragging the
            // slider to 7 sets the spin box to 7, which stores 7 once.
            QObject::connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
            QObject::connect(spin, &QSpinBox::valueChanged, slider, &QSlider::setValue);
            QObject::connect(spin, &QSpinBox::valueChanged, [page, item, changed](int n) {
                page->SetValue(item, n);
                changed();
            });
            box->addWidget(slider, 1);
            box->addWidget(spin);
            slider->setEnabled(!it.readOnly);
            spin->setEnabled(!it.readOnly);
            control = row;
            break;
        }
        case ds::PropertyItem::Boolean: {
            auto* check = new QCheckBox;
            check->setChecked(value != 0);
            check->setObjectName(name);
            check->setEnabled(!it.readOnly);
            QObject::connect(check, &QCheckBox::toggled, [page, item, changed](bool on) {
                page->SetValue(item, on ? 1 : 0);
                changed();
            });
            control = check;
            break;
        }
        case ds::PropertyItem::Choice: {
            auto* combo = new QComboBox;
            combo->setObjectName(name);
            for (auto& [v2, caption] : it.choices) {
                combo->addItem(Q(caption), v2);
                if (v2 == value)
                    combo->setCurrentIndex(combo->count() - 1);
            }
            // Qt selects the first entry added to an empty combo box. When the current value
            // matches no choice, the selection is cleared so that the box does not show a value
            // the device does not have.
            if (combo->findData(value) < 0)
                combo->setCurrentIndex(-1);
            combo->setEnabled(!it.readOnly);
            // activated fires only on a user's choice, unlike currentIndexChanged. The value
            // stored is the entry's data, not its position in the list.
            QObject::connect(combo, &QComboBox::activated, [combo, page, item, changed](int index) {
                page->SetValue(item, combo->itemData(index).toInt());
                changed();
            });
            control = combo;
            break;
        }
        case ds::PropertyItem::Text: {
            auto* label = new QLabel(Q(text));
            label->setObjectName(name);
            control = label;
            break;
        }
        }
        form->addRow(Q(it.name), control);
    }
}

} // namespace

// Control runs from keeping the pages that accept the objects, through building a tab for each, to
// the modal loop. Edits go to the pages at once, but reach the device only through Apply.
ds::HRESULT OleCreatePropertyFrame(ds::HWND owner, int32_t x, int32_t y, const std::string& caption,
                                   uint32_t cObjects, ds::IUnknown** objects, uint32_t cPages,
                                   const ds::CLSID* pages, uint32_t) {
    if ((cObjects && !objects) || (cPages && !pages))
        return ds::E_POINTER;
    std::vector<ds::ComPtr<ds::IUnknown>> objs;
    for (uint32_t i = 0; i < cObjects; ++i)
        if (objects[i])
            objs.emplace_back(objects[i]);
    // Reached with a zero count as well as with an array holding only null pointers.
    if (objs.empty())
        return ds::E_INVALIDARG;

    // Declared before the dialog, so the pages outlive the controls whose handlers point to them.
    std::vector<PageView> views;
    for (uint32_t i = 0; i < cPages; ++i) {
        ds::ComPtr<ds::IPropertyPage> page = ds::CreatePropertyPage(pages[i]);
        // A page nobody provides, or one for an interface the object lacks, is left out.
        if (!page || ds::FAILED(page->SetObjects(objs)))
            continue;
        views.push_back({page, nullptr, int(views.size())});
    }
    if (views.empty())
        return ds::E_FAIL;

    // The handle is read as a QObject pointer. An object that is not a widget gives null, and the
    // frame then opens as if it had no owner.
    QWidget* parent = owner ? qobject_cast<QWidget*>(static_cast<QObject*>(owner)) : nullptr;
    QDialog dialog(parent);
    dialog.setObjectName("propertyFrame");
    ds::PROPPAGEINFO info;
    // The title comes from the first page kept, which need not be the first one requested.
    views.front().page->GetPageInfo(&info);
    dialog.setWindowTitle(Q(caption.empty() ? info.pszTitle : caption));
    auto* layout = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget;
    layout->addWidget(tabs);
    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton("Annuler", QDialogButtonBox::RejectRole);
    QPushButton* apply = buttons->addButton("Appliquer", QDialogButtonBox::ApplyRole);
    ok->setObjectName("ok");
    cancel->setObjectName("cancel");
    apply->setObjectName("apply");
    apply->setEnabled(false);
    layout->addWidget(buttons);

    // The comparison is with S_OK itself because S_FALSE, the COM answer for an unchanged page,
    // also counts as success.
    auto dirty = [&views] {
        for (auto& v : views)
            if (v.page->IsPageDirty() == ds::S_OK)
                return true;
        return false;
    };
    std::function<void()> changed = [&] { apply->setEnabled(dirty()); };
    for (auto& v : views) {
        v.widget = new QWidget;
        v.widget->setLayout(new QFormLayout);
        ds::PROPPAGEINFO pi;
        v.page->GetPageInfo(&pi);
        tabs->addTab(v.widget, Q(pi.pszTitle));
        FillPage(v, changed);
    }
    // Unchanged pages are neither applied nor rebuilt. It runs from the frame's own buttons, which
    // a refill does not delete.
    auto applyAll = [&] {
        for (auto& v : views)
            if (v.page->IsPageDirty() == ds::S_OK) {
                v.page->Apply();
                FillPage(v, changed); // the device may have adjusted what it was given
            }
        apply->setEnabled(false);
    };
    QObject::connect(apply, &QPushButton::clicked, applyAll);
    QObject::connect(ok, &QPushButton::clicked, [&] {
        applyAll();
        dialog.accept();
    });
    // Leaves staged edits unapplied; values already sent with "Appliquer" are not undone.
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    // With the owner's corner at (100, 50) on the screen, an offset of (20, 30) puts the frame at
    // (120, 80). Without an owner, x and y are screen coordinates.
    if (parent)
        dialog.move(parent->mapToGlobal(QPoint(x, y)));
    else
        dialog.move(x, y);
    // The zero timer fires once exec() runs its event loop, after the dialog is shown. The copy
    // lets the hook be replaced while it runs.
    if (ShownHook()) {
        auto hook = ShownHook();
        QTimer::singleShot(0, &dialog, [hook, &dialog] { hook(&dialog); });
    }
    {
        // Must exist before exec(), since with no parent it picks the window active at that
        // moment. The block ends its life as soon as the dialog closes.
        const TKeyboardBack keyboard(parent);
        dialog.exec();
    }
    for (auto& v : views)
        v.page->SetObjects({});
    // The result is the same for "OK" and "Annuler": success means that the frame was shown.
    return ds::S_OK;
}

void InstallPropertyFrame() {
    ds::SetPropertyFrameHandler([](ds::HWND owner, int32_t x, int32_t y, const std::string& caption,
                                   ds::IUnknown* object, uint32_t cPages, const ds::CLSID* pages) {
        // The address of the parameter serves as an array of one and stays valid because the call
        // returns only after the frame closes. A null object yields E_INVALIDARG.
        return OleCreatePropertyFrame(owner, x, y, caption, 1, &object, cPages, pages, 0);
    });
}

// Must be called before the frame opens, as the hook is read just before the modal loop. An empty
// function removes it.
void SetPropertyFrameShownHook(std::function<void(QDialog*)> hook) {
    ShownHook() = std::move(hook);
}

} // namespace vcl
