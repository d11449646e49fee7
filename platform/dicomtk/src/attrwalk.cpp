// The attribute walk: the attributes of a file, message or item in tag
// order, one cursor per object.
#include "internal.h"

#include <dcmtk/dcmdata/dclist.h>
#include <dcmtk/dcmdata/dcmetinf.h>

using namespace dtk;

namespace {

unsigned long tagOf(const DcmObject *o) { return (unsigned long)o->getGTag() << 16 | o->getETag(); }

// The items walked in turn: the meta information of a file, then its data set.
struct Parts {
    DcmItem *item[2] = {nullptr, nullptr};
    HolderState *state = nullptr;
    std::shared_ptr<Object> keep;
};

int partsOf(int id, Parts &p)
{
    std::shared_ptr<Object> o = table().get(id);
    if (!o)
        return DTK_INVALID_ID;
    HolderRef h;
    if (o->kind == Kind::Item) {
        int st = holderOf(id, 0x00080000, false, h);
        if (st != DTK_NORMAL_COMPLETION)
            return st;
        p.item[1] = h.item;
    } else {
        // The whole data set, pixel data and what follows included.
        int st = holderOf(id, 0x7FE00010, false, h);
        if (st != DTK_NORMAL_COMPLETION)
            return st;
        p.item[1] = h.item;
        if (o->kind == Kind::File && h.data->file)
            p.item[0] = h.data->file->getMetaInfo();
    }
    p.state = h.state;
    p.keep = o;
    return DTK_NORMAL_COMPLETION;
}

// The first element of part `part` above `after` (all when `from` is set).
DcmElement *firstAbove(DcmItem *item, unsigned long after, bool from)
{
    DcmList *list = elementsOf(item);
    if (!list || list->empty())
        return nullptr;
    DcmObject *cur = list->get(ELP_atpos);
    DcmObject *o;
    if (!from && cur && tagOf(cur) == after) {
        // The list still stands at the attribute reached (its values were read).
        o = list->seek(ELP_next);
    } else {
        for (o = list->seek(ELP_first); o && !from && tagOf(o) <= after; o = list->seek(ELP_next)) {
        }
    }
    return static_cast<DcmElement *>(o);
}

int report(Parts &p, int part, DcmElement *e, unsigned long *tag, int *vr, int *count)
{
    unsigned long t = tagOf(e);
    p.state->walkPart = part;
    p.state->walkTag = t;
    *tag = t;
    *vr = vrCodeOf(p.item[part], e);
    *count = p.state->noValueYet.count(t) ? 0 : int(std::min<unsigned long>(valueCount(e), 0x7FFFFFFF));
    return DTK_NORMAL_COMPLETION;
}

int step(int id, bool first, unsigned long *tag, int *vr, int *count)
{
    if (!tag || !vr || !count)
        return DTK_INVALID_ARGUMENT;
    Parts p;
    int st = partsOf(id, p);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    bool restart = first || p.state->walkPart < 0;
    int part = restart ? 0 : p.state->walkPart;
    for (; part < 2; ++part) {
        if (!p.item[part])
            continue;
        bool from = restart || part != p.state->walkPart;
        DcmElement *e = firstAbove(p.item[part], p.state->walkTag, from);
        if (e)
            return report(p, part, e, tag, vr, count);
    }
    if (restart) {
        p.state->walkPart = -1;
        return DTK_EMPTY_OBJECT;
    }
    return DTK_NO_MORE_ATTRIBUTES;
}

} // namespace

extern "C" {

int MC_Get_First_Attribute(int id, unsigned long *tag, int *vr, int *count) { return step(id, true, tag, vr, count); }

int MC_Get_Next_Attribute(int id, unsigned long *tag, int *vr, int *count) { return step(id, false, tag, vr, count); }

} // extern "C"
