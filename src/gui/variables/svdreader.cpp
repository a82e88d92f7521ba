// Reading CMSIS-SVD device files and CPU register set files into the register tree.
#include "gui/variables/registersmodel.h"

#include "foundation/diag.h"
#include "foundation/log.h"
#include "foundation/longwork.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "foundation/xml.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Carries what the enclosing clusters add to the registers read inside them. A default value
// stands for a list outside any cluster: no offset to add and no index.
struct SVD_CONTEXT
{
    QString Prefix;
    U32 Offset = 0;
    // Position within a cluster array. With -1 there is no array, and ReadRegisterList then adds
    // no suffix to the register names.
    I32 Index = -1;
};

// The file being read, for the messages of the limits, and the items made from it so far.
struct READ_STATE
{
    QString Path;
    qint64 Items = 0;
    // Set by _CountItem when the limit is passed and cleared by _BeginFile. The cluster and
    // peripheral loops test it directly so that they stop without counting anything.
    bool Exhausted = false;
};
// One state serves every function here, so files have to be read one after another, each started
// with _BeginFile. Two readings at once would mix their paths and counts.
READ_STATE s_Read;

bool _NameIs(const XML_NODE* node, const char* name, bool exact = false)
{
    if (!node || node->type() != rapidxml::node_element)
        return false;
    const size_t n = std::strlen(name);
    // The lengths are compared first because the text comparison looks at n characters alone:
    // without this, "dim" would also match "dimIndex" and "dimIncrement".
    if (node->name_size() != n)
        return false;
    return exact ? std::strncmp(node->name(), name, n) == 0 : qstrnicmp(node->name(), name, n) == 0;
}

// dim and range are matched exactly, every other element without case.
bool _IsExact(const char* name) { return !std::strcmp(name, "dim") || !std::strcmp(name, "range"); }

// Gives the first matching direct child. A null parent gives null, so lookups can be chained, as
// in _Child(_Child(root, "groups"), "peripherals"), with a single test at the end.
XML_NODE* _Child(const XML_NODE* parent, const char* name)
{
    if (!parent)
        return nullptr;
    const bool exact = _IsExact(name);
    for (XML_NODE* c = parent->first_node(); c; c = c->next_sibling())
        if (_NameIs(c, name, exact))
            return c;
    return nullptr;
}

// Direct children only, in document order. Registers nested in a cluster are therefore not in the
// list of the enclosing element; ReadClusters reaches them.
QList<XML_NODE*> _Children(const XML_NODE* parent, const char* name)
{
    QList<XML_NODE*> list;
    if (parent)
        for (XML_NODE* c = parent->first_node(); c; c = c->next_sibling())
            if (_NameIs(c, name))
                list.append(c);
    return list;
}

QString _Value(const XML_NODE* node) { return QString::fromUtf8(node->value(), int(node->value_size())); }

// Reads a text child through the blank collapsing; false when absent.
bool _ReadText(const XML_NODE* parent, const char* name, QString* out)
{
    XML_NODE* node = _Child(parent, name);
    // An absent child leaves *out alone, so a value the item already has, for instance from the
    // peripheral it derives from, stays. A child that is present but empty does overwrite it.
    if (!node)
        return false;
    *out = SVD_CollapseSpaces(_Value(node));
    return true;
}

// A flag element: 1/0 and, as the device files write them, true/false.
bool _ReadFlag(const XML_NODE* parent, const char* name, bool* out)
{
    XML_NODE* node = _Child(parent, name);
    if (!node)
        return false;
    const QString text = _Value(node).trimmed();
    if (!text.compare(QLatin1String("true"), Qt::CaseInsensitive)) {
        *out = true;
        return true;
    }
    if (!text.compare(QLatin1String("false"), Qt::CaseInsensitive)) {
        *out = false;
        return true;
    }
    bool ok = false;
    // Base 0 accepts decimal and 0x notation, and every nonzero number counts as true. Unreadable
    // text returns false and leaves *out as it was.
    const U64 v = text.toULongLong(&ok, 0);
    if (ok)
        *out = v != 0;
    return ok;
}

bool _HasAttribute(const XML_NODE* node, const char* name) { return node->first_attribute(name) != nullptr; }

QString _Attribute(const XML_NODE* node, const char* name)
{
    const rapidxml::xml_attribute<char>* a = node->first_attribute(name);
    return a ? QString::fromUtf8(a->value(), int(a->value_size())) : QString();
}

// Counts an item made from the file; false once the file's budget is used up (reported once).
bool _CountItem()
{
    if (s_Read.Exhausted)
        return false;
    // The item that reaches the limit exactly still passes; the next one sets the flag, and from
    // then on each call fails at the test above without another message.
    if (++s_Read.Items > SVD_MAX_ITEMS_PER_FILE) {
        s_Read.Exhausted = true;
        LOG_WarnMsg(QStringLiteral("%1: more than %2 registers and fields, the rest is skipped")
                        .arg(s_Read.Path)
                        .arg(int(SVD_MAX_ITEMS_PER_FILE)));
        return false;
    }
    return true;
}

void _ReadAccess(CRegisterItem* item, const XML_NODE* e)
{
    QString text;
    if (!_ReadText(e, "access", &text))
        return;
    // A word outside the three pairs below, such as "read-writeonce", leaves the access the item
    // already had.
    text = text.trimmed().toLower();
    if (text == QLatin1String("read-write") || text == QLatin1String("rw"))
        item->Access = ACC_READ_WRITE;
    else if (text == QLatin1String("read-only") || text == QLatin1String("ro"))
        item->Access = ACC_READ_ONLY;
    else if (text == QLatin1String("write-only") || text == QLatin1String("wo"))
        item->Access = ACC_WRITE_ONLY;
}

void _ReadCommon(CRegisterItem* item, const XML_NODE* e)
{
    _ReadText(e, "name", &item->Name);
    _ReadText(e, "description", &item->Description);
    item->Description = item->Description.simplified();
    _ReadAccess(item, e);
    QString type;
    // A type name that is not in the table of SVD_TypeIdOfName stores 0 here, while an absent type
    // element keeps the previous value.
    if (_ReadText(e, "type", &type))
        item->ValueType = SVD_TypeIdOfName(type.trimmed());
}

void _ReadReadAction(U32* action, const XML_NODE* e)
{
    QString text;
    if (!_ReadText(e, "readAction", &text))
        return;
    // An absent element returned above and keeps the action, but a word that is present and
    // unknown resets it to RDA_NONE.
    text = text.trimmed().toLower();
    if (text == QLatin1String("clear"))
        *action = RDA_CLEAR;
    else if (text == QLatin1String("set"))
        *action = RDA_SET;
    else if (text == QLatin1String("modify"))
        *action = RDA_MODIFY;
    else if (text == QLatin1String("modifyexternal"))
        *action = RDA_MODIFY_EXTERNAL;
    else
        *action = RDA_NONE;
}

void _ReadModifiedWriteValues(U32* mode, const XML_NODE* e)
{
    QString text;
    if (!_ReadText(e, "modifiedWriteValues", &text))
        return;
    // The position in this table is stored as the mode, so "onetoset" gives 2. The order has to
    // agree with the MWV_ constants; inserting or moving a name changes the meaning of all that
    // follow it.
    static const char* const names[] = {"modify",    "onetoclear",   "onetoset", "onetotoggle", "zerotoclear",
                                        "zerotoset", "zerototoggle", "clear",    "set"};
    text = text.trimmed().toLower();
    if (text.isEmpty()) {
        *mode = MWV_MODIFY;
        return;
    }
    for (U32 i = 0; i < sizeof(names) / sizeof(names[0]); ++i)
        if (text == QLatin1String(names[i]))
            *mode = i;
}

void _ReadWriteConstraint(WRITE_CONSTRAINT* c, const XML_NODE* e)
{
    *c = WRITE_CONSTRAINT();
    // The constraint was reset before this lookup, so unlike access or size it is not kept from an
    // earlier reading: an element without writeConstraint ends with the defaults.
    XML_NODE* wc = _Child(e, "writeConstraint");
    if (!wc)
        return;
    bool flag = false;
    if (_ReadFlag(wc, "writeAsRead", &flag))
        c->WriteAsRead = flag;
    flag = false;
    if (_ReadFlag(wc, "useEnumeratedValues", &flag))
        c->UseEnumeratedValues = flag;
    // The maximum is read only after a valid minimum, so a range with just a maximum leaves both
    // limits at their defaults.
    if (XML_NODE* range = _Child(wc, "range"))
        if (SVD_ReadNumber(range, "minimum", &c->Minimum))
            SVD_ReadNumber(range, "maximum", &c->Maximum);
}

bool _ReadBitRange(CRegisterField* f, const XML_NODE* e)
{
    // Cleared first, so that a field whose position is missing or refused ends with no bits
    // instead of those it had before.
    f->Mask = 0;
    f->BitWidth = 0;
    U64 lsb = 0, msb = 0, offset = 0, width = 0;
    const bool hasLsb = SVD_ReadNumber(e, "lsb", &lsb);
    const bool hasMsb = SVD_ReadNumber(e, "msb", &msb);
    const bool hasOffset = SVD_ReadNumber(e, "bitOffset", &offset);
    const bool hasWidth = SVD_ReadNumber(e, "bitWidth", &width);
    QString range;
    _ReadText(e, "bitRange", &range);
    // Three notations are tried in a fixed order: bitOffset with bitWidth, then lsb with msb, then
    // bitRange. A pair counts only when both halves were read; bitOffset alone falls through to
    // the next notation.
    if (hasOffset && hasWidth) {
        // as read
    } else if (hasLsb && hasMsb) {
        offset = lsb;
        // Both ends belong to the field: lsb 4 and msb 7 give offset 4 and width 4.
        width = msb - lsb + 1;
    } else if (!range.isEmpty()) {
        range.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
        const int colon = range.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            offset = range.mid(colon + 1).trimmed().toULongLong();
            // "[15:8]" gives offset 8 and width 15 - 8 + 1 = 8. The higher bit stands first; for
            // "[3:5]" the unsigned subtraction wraps to a huge width, which the limit below
            // refuses.
            width = range.left(colon).trimmed().toULongLong() - offset + 1;
        } else {
            offset = range.trimmed().toULongLong();
            width = 1;
        }
    } else {
        return false;
    }
    // Checked while the numbers still have 64 bits: after the narrowing to U8 an offset of 256
    // would look like 0.
    if (width > 64 || offset > 64)
        return false;
    f->SetBits(U8(width), U8(offset));
    return true;
}

void _ReadEnumeratedValues(CRegisterField* f, const XML_NODE* e)
{
    // Only the first enumeratedValues element of a field is read; further lists are passed over.
    XML_NODE* list = _Child(e, "enumeratedValues");
    if (!list)
        return;
    for (XML_NODE* v = list->first_node(); v; v = v->next_sibling()) {
        if (!_NameIs(v, "enumeratedValue"))
            continue;
        U64 value = 0;
        // Without a value the entry stands for no number ("isDefault" entries); it must not replace another.
        if (!SVD_ReadNumber(v, "value", &value))
            continue;
        ENUM_VALUE entry;
        _ReadText(v, "name", &entry.Name);
        _ReadText(v, "description", &entry.Description);
        entry.Description = entry.Description.simplified();
        f->EnumValues.insert(value, entry);
    }
}

bool _ReadField(CRegisterField* f, const XML_NODE* e)
{
    if (!_NameIs(e, "field"))
        return false;
    _ReadCommon(f, e);
    // The result is not used: a field without a usable position still goes into the tree, with a
    // width and mask of zero.
    _ReadBitRange(f, e);
    _ReadEnumeratedValues(f, e);
    _ReadWriteConstraint(&f->Constraint, e);
    _ReadReadAction(&f->ReadAction, e);
    _ReadModifiedWriteValues(&f->ModifiedWriteValues, e);
    return true;
}

// The index texts of a dim array; empty when the element has none or the array is refused.
bool _DimTexts(const XML_NODE* e, const QString& what, QStringList* texts, U64* increment)
{
    XML_NODE* dimNode = _Child(e, "dim");
    if (!dimNode)
        return false;
    U64 count = 0;
    *increment = 0;
    SVD_ReadNumber(e, "dim", &count);
    SVD_ReadNumber(e, "dimIncrement", increment);
    // An increment that is missing, zero or above 1024 makes the element count as no array, so the
    // callers keep it as a single item under its unexpanded name.
    if (*increment < 1 || *increment > 1024)
        return false;
    if (count > SVD_MAX_DIM) {
        LOG_WarnMsg(QStringLiteral("%1: dim %2 of %3 is larger than %4, the array is skipped")
                        .arg(s_Read.Path)
                        .arg(count)
                        .arg(what)
                        .arg(int(SVD_MAX_DIM)));
        texts->clear();
        // True with no texts makes the callers drop the element altogether. False would leave it
        // in the tree as one item with "%s" still in its name.
        return true;
    }
    QString indexText;
    _ReadText(e, "dimIndex", &indexText);
    const QStringList list = SVD_ParseDimIndex(indexText);
    texts->clear();
    // dimIndex may be shorter than dim or unusable; the elements it does not cover get their own
    // number. With dim 4 and "A,B" the texts are A, B, 2, 3.
    for (U64 i = 0; i < count; ++i)
        texts->append(int(i) < list.size() && !list.isEmpty() ? list[int(i)] : QString::number(i));
    return true;
}

QString _ElementName(const XML_NODE* e)
{
    QString name;
    _ReadText(e, "name", &name);
    return name;
}

// Replaces a register or field with dim by its elements; false when the element has no valid dim.
bool _ExpandDim(CRegisterItem* item, const XML_NODE* e, QList<CRegisterItem*>* out)
{
    QStringList texts;
    U64 increment = 0;
    if (!_DimTexts(e, _ElementName(e), &texts, &increment))
        return false;
    // The item must be completely read before this loop, since the elements are copied from it. It
    // stays the caller's property, and the callers delete it when the result is true.
    for (int i = 0; i < texts.size(); ++i) {
        // Each element counts against the limit in addition to the item it is copied from. When
        // the limit is hit, the elements made so far are kept and handed over.
        if (!_CountItem())
            break;
        CRegisterItem* copy = CRegisterItem::CopyItem(item);
        copy->Name.replace(QLatin1String("%s"), texts[i]);
        if (copy->Kind == RIT_REGISTER) {
            auto* r = static_cast<CRegister*>(copy);
            r->DisplayName.replace(QLatin1String("%s"), texts[i]);
            // With an offset of 0x10 and an increment of 4, element 2 lands at 0x10 + 2 * 4 =
            // 0x18.
            r->AddressOffset += U64(i) * increment;
        } else if (copy->Kind == RIT_FIELD) {
            // The width stays the field's own; the increment only steps the offset.
            auto* f = static_cast<CRegisterField*>(copy);
            // For fields the increment counts bits: offset 4 and increment 2 put element 3 at bit
            // 4 + 3 * 2 = 10.
            f->SetBits(f->BitWidth, U8(f->BitOffset + U8(i * increment)));
        }
        out->append(copy);
    }
    return true;
}

void _ReadFields(CRegister* reg, const XML_NODE* e)
{
    XML_NODE* fields = _Child(e, "fields");
    // Existing fields are thrown away only if the element brings at least one field of its own. An
    // absent or empty fields element leaves the children as they are.
    if (!fields || !_Child(fields, "field"))
        return;
    qDeleteAll(reg->Children);
    reg->Children.clear();
    for (XML_NODE* fe : _Children(fields, "field")) {
        if (!_CountItem())
            break;
        auto* f = new CRegisterField(*reg);
        if (!_ReadField(f, fe)) {
            delete f;
            continue;
        }
        QList<CRegisterItem*> elements;
        // Ownership splits here: after an expansion the template is deleted and its copies join
        // the register, otherwise the field itself does.
        if (_ExpandDim(f, fe, &elements)) {
            delete f;
            for (CRegisterItem* x : elements)
                reg->AppendChild(x);
        } else {
            reg->AppendChild(f);
        }
    }
}

} // namespace

class CSvdReader
{
public:
    explicit CSvdReader(CRegistersDataModel* model)
        : m(model)
    {}

    // Common part for devices, CPU groups, peripherals and registers. Size and reset value are
    // overwritten only when the element gives them, so what the constructor put there serves as
    // the default; the CPU mode flag starts from false each time.
    void ReadGroup(CRegisterGroup* g, const XML_NODE* e)
    {
        _ReadCommon(g, e);
        SVD_ReadNumber(e, "size", &g->Size);
        SVD_ReadNumber(e, "resetValue", &g->ResetValue);
        g->CpuModeDependent = false;
        bool flag = false;
        if (_ReadFlag(e, "cpumodedependent", &flag))
            g->CpuModeDependent = flag;
        ReadRegisters(g, e);
    }

    bool ReadPeripheral(CPeripheral* p, const XML_NODE* e)
    {
        if (!_NameIs(e, "peripheral"))
            return false;
        ReadGroup(p, e);
        _ReadText(e, "groupName", &p->GroupName);
        SVD_ReadNumber(e, "baseAddress", &p->BaseAddress);
        // Address blocks are replaced as a whole when the element names at least one; otherwise
        // the peripheral keeps the blocks it has.
        if (_Child(e, "addressBlock")) {
            p->ClearAddressBlocks();
            for (XML_NODE* b : _Children(e, "addressBlock")) {
                auto* block = new CAddressBlock;
                _ReadText(b, "usage", &block->Usage);
                SVD_ReadNumber(b, "size", &block->Size);
                SVD_ReadNumber(b, "offset", &block->Offset);
                block->Parent = p;
                p->AddressBlocks.append(block);
            }
        }
        return true;
    }

    void ReadRegisters(CRegisterGroup* g, const XML_NODE* e)
    {
        XML_NODE* regs = _Child(e, "registers");
        if (!regs)
            return;
        // A registers element replaces the present children, it does not merge with them. For a
        // derived peripheral this means its own list takes the place of the one from its base.
        qDeleteAll(g->Children);
        g->Children.clear();
        ReadRegisterList(g, regs, SVD_CONTEXT());
    }

    bool ReadRegister(CRegister* r, const XML_NODE* e)
    {
        if (!_NameIs(e, "register"))
            return false;
        ReadGroup(r, e);
        _ReadWriteConstraint(&r->Constraint, e);
        _ReadReadAction(&r->ReadAction, e);
        _ReadModifiedWriteValues(&r->ModifiedWriteValues, e);
        _ReadText(e, "displayName", &r->DisplayName);
        _ReadText(e, "groupName", &r->GroupName);
        _ReadFields(r, e);
        // This is the offset as written in the file. ReadRegisterList adds the cluster's share
        // afterwards.
        SVD_ReadNumber(e, "addressOffset", &r->AddressOffset);
        _ReadText(e, "aliasName", &r->AliasName);
        if (XML_NODE* idx = _Child(e, "index")) {
            bool ok = false;
            const U64 v = _Value(idx).trimmed().toULongLong(&ok, 0);
            // An unreadable index or one beyond 32 bits becomes 0, and HasIndex is still set, so
            // _AttachRegister does not look such a register up by name.
            r->Index = ok && v <= 0xFFFFFFFFu ? U32(v) : 0;
            r->HasIndex = true;
        }
        _ReadText(e, "id", &r->Id);
        return true;
    }

    // Reads the registers of one level and then its clusters, which call back here for their
    // contents. All of them land in the same group g: a cluster gets no tree node and shows only
    // in offsets and names.
    void ReadRegisterList(CRegisterGroup* g, const XML_NODE* e, const SVD_CONTEXT& c)
    {
        for (XML_NODE* re : _Children(e, "register")) {
            if (!_CountItem())
                return;
            auto* r = new CRegister(*g);
            if (!ReadRegister(r, re)) {
                delete r;
                continue;
            }
            // Done before the expansion, so that every array element is stepped from an offset
            // that already includes the cluster.
            r->AddressOffset += c.Offset;
            // In element 2 of a cluster array "CFG" becomes "CFG_2". The suffix precedes the
            // expansion, so "CFG%s" turns into "CFG%s_2" and then "CFG0_2", "CFG1_2".
            if (c.Index >= 0)
                r->Name += QLatin1Char('_') + QString::number(c.Index);
            QList<CRegisterItem*> elements;
            // Registers are attached only after the expansion, because _AttachRegister files them
            // by their final names and may look those up in the probe's list.
            if (_ExpandDim(r, re, &elements)) {
                delete r;
                for (CRegisterItem* x : elements)
                    m->_AttachRegister(static_cast<CRegister*>(x), g);
            } else {
                m->_AttachRegister(r, g);
            }
        }
        ReadClusters(g, e, c);
    }

    void ReadClusters(CRegisterGroup* g, const XML_NODE* e, const SVD_CONTEXT& c)
    {
        SVD_CONTEXT d;
        QString name;
        for (XML_NODE* ce : _Children(e, "cluster")) {
            if (s_Read.Exhausted)
                return;
            U64 offset = 0;
            if (SVD_ReadNumber(ce, "addressOffset", &offset))
                d.Offset = U32(c.Offset + U32(offset));
            _ReadText(ce, "name", &name);
            d.Prefix = c.Prefix.isEmpty() ? name : c.Prefix + QLatin1Char('_') + name;
            QStringList texts;
            U64 increment = 0;
            if (_DimTexts(ce, name, &texts, &increment)) {
                // A refused array has no texts, so the loop does not run and the whole cluster is
                // left out.
                for (int i = 0; i < texts.size() && !s_Read.Exhausted; ++i) {
                    SVD_CONTEXT x;
                    x.Prefix = QString(d.Prefix).replace(QLatin1String("%s"), texts[i]);
                    // A cluster at 0x100 with increment 0x20 puts element 2 at 0x100 + 2 * 0x20 =
                    // 0x140; its registers add their own offsets to that.
                    x.Offset = U32(d.Offset + U32(i) * U32(increment));
                    x.Index = i;
                    ReadRegisterList(g, ce, x);
                }
            } else {
                ReadRegisterList(g, ce, d);
            }
        }
    }

    CRegistersDataModel* m;
};

// ---------------------------------------------------------------- helpers

QString SVD_CollapseSpaces(QString text)
{
    // One pass only halves a run of blanks: four become two, and the second pass makes one. Line
    // breaks and tabs are not touched.
    while (text.contains(QLatin1String("  ")))
        text.replace(QLatin1String("  "), QLatin1String(" "));
    return text;
}

// Lower case first, so that spellings of a path that differ only in case share one entry in
// m_FileKinds.
U32 SVD_PathKey(const QString& path) { return TextUtil::HashText(path.toLower()); }

U32 SVD_TypeIdOfName(const QString& name)
{
    static const struct
    {
        const char* sName;
        U32 Id;
    } types[] = {{"bool", MT_BOOL},
                 {"int", MT_INT},
                 {"uint", MT_UINT},
                 {"qlonglong", MT_LONGLONG},
                 {"qulonglong", MT_ULONGLONG},
                 {"double", MT_DOUBLE},
                 {"QString", MT_STRING},
                 {"void*", MT_VOIDSTAR},
                 {"long", MT_LONG},
                 {"short", MT_SHORT},
                 {"char", MT_CHAR},
                 {"ulong", MT_ULONG},
                 {"ushort", MT_USHORT},
                 {"uchar", MT_UCHAR},
                 {"float", MT_FLOAT}};
    // The names are compared with case, and an unknown one gives 0.
    for (const auto& t : types)
        if (name == QLatin1String(t.sName))
            return t.Id;
    return 0;
}

// Has three outcomes: a missing or blank element returns false and leaves *value alone, unreadable
// text returns false but sets it to 0, and a number returns true. Callers rely on the first to
// keep defaults.
bool SVD_ReadNumber(const XML_NODE* parent, const char* name, U64* value)
{
    XML_NODE* node = _Child(parent, name);
    if (!node)
        return false;
    QString text = _Value(node).trimmed();
    text.remove(QLatin1Char('+'));
    if (text.isEmpty())
        return false;
    U64 factor = 1;
    // Decimal multipliers: "2k" is 2000, not 2048. None of these letters is a hexadecimal digit,
    // so a 0x number never loses its last digit here.
    switch (text.back().toLatin1()) {
    case 'k':
    case 'K': factor = 1000ull; break;
    case 'm':
    case 'M': factor = 1000000ull; break;
    case 'g':
    case 'G': factor = 1000000000ull; break;
    case 't':
    case 'T': factor = 1000000000000ull; break;
    default: break;
    }
    if (factor != 1)
        text.chop(1);
    bool ok = false;
    U64 v = 0;
    // "#101" is read in base 2 and gives 5. Numbers without the sign go through base 0 below,
    // where 0x selects hexadecimal.
    if (text.startsWith(QLatin1Char('#')))
        v = text.mid(1).toULongLong(&ok, 2);
    // "0b" is no prefix of the files' numbers (binary is written with "#").
    if (!ok && !text.startsWith(QLatin1String("0b"), Qt::CaseInsensitive))
        v = text.toULongLong(&ok, 0);
    *value = ok ? v * factor : 0;
    return ok;
}

// "A,B,C" gives three texts and "0-3" gives 0, 1, 2, 3. An empty list is no error: _DimTexts then
// numbers the elements itself.
QStringList SVD_ParseDimIndex(const QString& text)
{
    QStringList list;
    const int dash = text.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return text.isEmpty() ? list : text.split(QLatin1Char(','));
    bool okA = false, okB = false;
    const qint64 a = text.left(dash).trimmed().toInt(&okA, 0);
    const qint64 b = text.mid(dash + 1).trimmed().toInt(&okB, 0);
    // A dash between anything but two ascending numbers, as in "A-C", gives the empty list.
    if (!okA || !okB || b < a)
        return list;
    // The range includes both ends and has b - a + 1 entries, hence the >=. The 64-bit type keeps
    // the subtraction and the loop below from overflowing at the limits of int.
    if (b - a >= SVD_MAX_DIM) {
        LOG_WarnMsg(QStringLiteral("%1: dimIndex %2 has more than %3 entries, it is ignored")
                        .arg(s_Read.Path, text)
                        .arg(int(SVD_MAX_DIM)));
        return list;
    }
    for (qint64 i = a; i <= b; ++i)
        list.append(QString::number(i));
    return list;
}

namespace {

// The element that lists the peripherals of a file.
XML_NODE* _FindPeripheralsNode(XML_NODE* root, int kind)
{
    if (kind == SVD_DEVICE)
        return _Child(root, "peripherals");
    if (kind == SVD_CPU) {
        XML_NODE* groups = _Child(root, "groups");
        // In a CPU file the peripherals are expected in the last group. Comments or text after it
        // are also nodes, so the search steps back to the last real element.
        XML_NODE* last = groups ? groups->last_node() : nullptr;
        while (last && last->type() != rapidxml::node_element)
            last = last->previous_sibling();
        return _Child(last, "peripherals");
    }
    return nullptr;
}

int _FileKind(const XML_NODE* root)
{
    if (_NameIs(root, "cpu"))
        return SVD_CPU;
    if (_NameIs(root, "device"))
        return SVD_DEVICE;
    return SVD_UNKNOWN;
}

// Starts reading the items of a parsed file.
void _BeginFile(const QString& path)
{
    s_Read.Path = path;
    s_Read.Items = 0;
    s_Read.Exhausted = false;
}

XML_NODE* _Root(CXmlDocument* doc)
{
    XML_NODE* root = doc->first_node();
    // Declarations and comments may stand before the root element. A document without any element
    // gives null, which _FileKind reports as SVD_UNKNOWN.
    while (root && root->type() != rapidxml::node_element)
        root = root->next_sibling();
    return root;
}

} // namespace

// ---------------------------------------------------------------- files

std::shared_ptr<CXmlDocument> SVD_ParseFile(const QString& path, CLongWork& work, bool* cancelled)
{
    *cancelled = false;
    // A file of 9 bytes or less holds no description.
    if (QFileInfo(path).size() <= 9)
        return nullptr;
    // Read and parsed on a thread of its own: a file of a hundred megabytes takes seconds, meanwhile the
    // windows paint and the progress dialog offers Cancel. A cancelled parse finishes unseen.
    struct JOB
    {
        CXmlDocument Doc;
        QString Error;
    };
    // Shared between this function and the job's lambda: after a cancel this function returns at
    // once, and the lambda's copy keeps the document alive until the parse ends.
    auto job = std::make_shared<JOB>();
    if (!work.RunElsewhere(
            [job, name = QFile::encodeName(path)] { job->Doc.ReadFile(name.constData(), &job->Error); })) {
        *cancelled = true;
        return nullptr;
    }
    // An error is only logged, and the document is still returned; the readers then decide by its
    // root element whether there is something to read.
    if (!job->Error.isEmpty())
        LOG_ErrorMsg(job->Error);
    // The nodes point into the document's own buffer: it stays where it is, in the job.
    return std::shared_ptr<CXmlDocument>(job, &job->Doc);
}

void CRegistersDataModel::_ReadCpuFile(const QString& path, CXmlDocument* doc)
{
    if (!doc)
        return;
    _BeginFile(path);
    XML_NODE* root = _Root(doc);
    if (_FileKind(root) != SVD_CPU) {
        LOG_WarnMsg(QStringLiteral("skipping ") + path +
                    QStringLiteral(": not a CMSIS CPU register set description file"));
        return;
    }
    // The CPU node is created once and reused, so the groups of a further CPU file are added to
    // the same node. It goes to the front of the roots, while the peripherals container is
    // appended.
    CRegisterItem* cpu = _Find(RIT_CPU, QStringLiteral("CPU"));
    if (!cpu) {
        cpu = new CRegisterGroup(RIT_CPU, QStringLiteral("CPU"));
        cpu->Description = QStringLiteral("CPU Registers");
        _Register(RIT_CPU, cpu, false);
        m_Roots.prepend(cpu);
    }
    CSvdReader reader(this);
    for (XML_NODE* ge : _Children(_Child(root, "groups"), "group")) {
        if (_HasAttribute(ge, "derivedFrom"))
            continue;
        auto* group = new CRegisterGroup(RIT_CPU_GROUP, QString());
        cpu->AppendChild(group);
        reader.ReadGroup(group, ge);
        // Registered after ReadGroup because the group is created with an empty name and gets its
        // real one from the file.
        _Register(RIT_CPU_GROUP, group, true);
    }
    _SetParents(cpu);
    m_FileKinds.insert(SVD_PathKey(path), SVD_CPU);
}

void CRegistersDataModel::_ReadDeviceFile(const QString& path, CXmlDocument* doc)
{
    if (!doc)
        return;
    _BeginFile(path);
    XML_NODE* root = _Root(doc);
    const int kind = _FileKind(root);
    CRegisterItem* container = nullptr;
    CRegisterGroup* device = nullptr;
    if (kind == SVD_UNKNOWN) {
        char buffer[512];
        const QByteArray p = path.toUtf8();
        LOG_ErrorMsg(QString::fromUtf8(DIAG_GetText(96, buffer, sizeof(buffer), p.constData())));
        return;
    }
    if (kind == SVD_DEVICE) {
        device = new CRegisterGroup(RIT_DEVICE, QStringLiteral("device"));
        CSvdReader(this).ReadGroup(device, root);
        // ReadGroup has put the name from the file here; the fixed one is restored before the item
        // is registered.
        device->Name = QStringLiteral("device");
        // Only one device item exists at a time, so the previous one is deleted before the new one
        // is registered. The peripherals container, in contrast, is reused and collects those of
        // every device file.
        for (CRegisterItem* old : m_Registry.value(RIT_DEVICE).values())
            delete old;
        m_Registry[RIT_DEVICE].clear();
        _Register(RIT_DEVICE, device, false);
        container = _Find(RIT_PERIPHERALS, QStringLiteral("Peripherals"));
        if (!container) {
            container = new CRegisterGroup(RIT_PERIPHERALS, QStringLiteral("Peripherals"));
            container->Description = QStringLiteral("Memory-Mapped Registers");
            _Register(RIT_PERIPHERALS, container, false);
            m_Roots.append(container);
        }
    } else {
        // For a CPU file the container is the group named "Peripherals" that _ReadCpuFile
        // registers, so that function has to run first for this branch to find it.
        container = _Find(RIT_CPU_GROUP, QStringLiteral("Peripherals"));
        if (!container) {
            LOG_WarnMsg(QStringLiteral("this SVD file does not seem to contain a CPU peripherals group"));
            return;
        }
    }
    CSvdReader reader(this);
    const QList<XML_NODE*> elements = _Children(_FindPeripheralsNode(root, kind), "peripheral");
    for (XML_NODE* pe : elements) {
        // First pass: only peripherals that stand on their own. Once they are registered, the
        // second pass finds a base even if it comes later in the file than the peripheral derived
        // from it.
        if (_HasAttribute(pe, "derivedFrom") || s_Read.Exhausted)
            continue;
        auto* p = device ? new CPeripheral(*device) : new CPeripheral();
        if (!reader.ReadPeripheral(p, pe)) {
            delete p;
            continue;
        }
        _Register(RIT_PERIPHERAL, p, false);
        _AttachPeripheral(p, container);
    }
    for (XML_NODE* pe : elements) {
        if (!_HasAttribute(pe, "derivedFrom") || s_Read.Exhausted)
            continue;
        // The second pass goes in document order, so a base that is itself derived has to stand
        // before its dependants. Without a base the peripheral is skipped.
        auto* base = static_cast<CPeripheral*>(_Find(RIT_PERIPHERAL, _Attribute(pe, "derivedFrom")));
        if (!base)
            continue;
        // Starts as a copy of the base, then ReadPeripheral overwrites what the element itself
        // gives. The parent is cleared because the copy is not in the tree yet.
        auto* p = new CPeripheral(*base);
        p->Parent = nullptr;
        if (!reader.ReadPeripheral(p, pe)) {
            delete p;
            continue;
        }
        _Register(RIT_PERIPHERAL, p, true);
        _AttachPeripheral(p, container);
    }
    // The order matters: tidying moves and deletes items and leaves their parents and rows stale,
    // and _SetParents then sets both anew.
    _TidyPeripherals(container);
    _SetParents(container);
    m_FileKinds.insert(SVD_PathKey(path), kind);
}

void CRegistersDataModel::_AttachPeripheral(CPeripheral* p, CRegisterItem* container)
{
    // Every peripheral goes into a folder at first, those without a group name into one with an
    // empty name. _TidyPeripherals dissolves the folders that are not worth keeping.
    CRegisterItem* folder = _Find(RIT_PERIPHERAL_GROUP, p->GroupName);
    if (!folder) {
        folder = new CRegisterGroup(RIT_PERIPHERAL_GROUP, p->GroupName);
        _Register(RIT_PERIPHERAL_GROUP, folder, false);
        container->AppendChild(folder);
    }
    folder->AppendChild(p);
}

void CRegistersDataModel::_TidyPeripherals(CRegisterItem* container)
{
    QList<CRegisterItem*> singles, folders;
    const QList<CRegisterItem*> children = container->Children;
    container->Children.clear();
    for (CRegisterItem* c : children) {
        if (c->Kind == RIT_PERIPHERAL && !c->Name.isEmpty()) {
            singles.append(c);
        } else if (c->Kind == RIT_PERIPHERAL_GROUP && c->Children.size() == 1) {
            // Unregistered before the delete, here and below, since the registry would otherwise
            // hold a pointer to a freed item. A later file with this group name then gets a new
            // folder.
            _Unregister(RIT_PERIPHERAL_GROUP, c);
            // A folder with a single peripheral gives way to that peripheral, which is taken out
            // before the folder is deleted.
            singles.append(c->Children.takeFirst());
            delete c;
        } else if (c->Kind == RIT_PERIPHERAL_GROUP && !c->Name.isEmpty()) {
            folders.append(c);
        } else if (c->Kind == RIT_PERIPHERAL_GROUP) {
            _Unregister(RIT_PERIPHERAL_GROUP, c);
            // The folder with the empty name gives all its peripherals to the top level.
            singles.append(c->Children);
            c->Children.clear();
            delete c;
        } else {
            // Taken out of the tree; the registry keeps no other owner, so it goes.
            _Unregister(c->Kind, c);
            delete c;
        }
    }
    // By name; of equal names only the last one stays.
    auto sortUnique = [this](QList<CRegisterItem*>& list) {
        // The sort has to be stable: equal names keep their order in the list, which is what makes
        // "the last one" below the one added last.
        std::stable_sort(list.begin(), list.end(),
                         [](const CRegisterItem* a, const CRegisterItem* b) { return a->Name < b->Name; });
        QList<CRegisterItem*> kept;
        for (int i = 0; i < list.size(); ++i) {
            if (i + 1 < list.size() && list[i + 1]->Name == list[i]->Name) {
                _Unregister(list[i]->Kind, list[i]);
                delete list[i];
                continue;
            }
            kept.append(list[i]);
        }
        list = kept;
    };
    sortUnique(folders);
    sortUnique(singles);
    // Folders come first, then the single peripherals, each part sorted by name.
    container->Children = folders + singles;
}

// Sets the links of the whole subtree from the child lists, which are the authority here. It has
// to run again after any change of order, because Row is the position in the parent's list.
void CRegistersDataModel::_SetParents(CRegisterItem* item)
{
    for (int i = 0; i < item->Children.size(); ++i) {
        CRegisterItem* c = item->Children[i];
        c->Parent = item;
        c->Row = U16(i);
        _SetParents(c);
    }
    if (item->Kind == RIT_PERIPHERAL)
        for (CAddressBlock* b : static_cast<CPeripheral*>(item)->AddressBlocks)
            b->Parent = item;
}

namespace {
CRegisterItem* _FindSubgroup(CRegisterItem* g, const QString& name)
{
    // Direct children are checked before the search goes deeper, so a near subgroup wins over one
    // of the same name further down.
    for (CRegisterItem* c : g->Children)
        if (c->Kind == RIT_SUBGROUP && c->Name == name)
            return c;
    for (CRegisterItem* c : g->Children)
        if (CRegisterItem* x = _FindSubgroup(c, name))
            return x;
    return nullptr;
}
} // namespace

// Puts the register under g, or under the subgroup named by its group name, which is created at
// first use. It is registered under its final name, so cluster suffix and array text have to be in
// place already.
void CRegistersDataModel::_AttachRegister(CRegister* r, CRegisterItem* g)
{
    CRegisterItem* target = g;
    if (!r->GroupName.isEmpty()) {
        target = _FindSubgroup(g, r->GroupName);
        if (!target) {
            target = new CRegisterGroup(RIT_SUBGROUP, r->GroupName);
            g->AppendChild(target);
        }
    }
    target->AppendChild(r);
    _Register(RIT_REGISTER, r, true);
    const bool cpuSide = target->Kind == RIT_CPU_GROUP || target->Kind == RIT_SUBGROUP;
    if (cpuSide && r->Id.isEmpty()) {
        // Without an index the probe knows the register by its name.
        if (!r->HasIndex) {
            // A name the probe does not know gets 0xFFFFFFFF, so several registers can share that
            // index.
            const int found = FindProbeRegIndex(r->Name);
            r->Index = found >= 0 ? U32(found) : 0xFFFFFFFFu;
        }
        // The map holds more than one register for an index. Testing the pair, not just the key,
        // keeps the same register from being entered twice.
        if (!m_RegIndexMap.contains(r->Index, r))
            m_RegIndexMap.insert(r->Index, r);
    }
}
