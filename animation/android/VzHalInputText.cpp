// Text-input entries of the host table over the Java host object's input method: the field's
// text, place on the screen, colour, device font size, kind and maximum length go to Java as a
// `VzInputTextInfo`; Java's edits come back through the text-input natives.
#include "VzHalInputText.h"

#include "SkPaint.h"
#include "VzHost.h"

namespace {

_vzHostData* hostOf(void* user) { return static_cast<_vzHostData*>(user); }

} // namespace

int32_t vzHALInputTextBegin(void* user, int32_t, const HNTextInfo* info)
{
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || info == nullptr || vzMethod(kMidShowIME) == nullptr)
        return -1;
    jclass cls = env->FindClass("com/ferrowright/vzui/ime/VzInputTextInfo");
    if (cls == nullptr)
        return -1;
    struct Field {
        const char* name;
        const char* signature;
        jfieldID id;
    };
    Field fields[] = {{"m_sInitText", "Ljava/lang/String;", nullptr},
        {"m_oDisplayRect", "Landroid/graphics/Rect;", nullptr}, {"m_nSize", "F", nullptr},
        {"m_nRed", "S", nullptr}, {"m_nGreen", "S", nullptr}, {"m_nBlue", "S", nullptr},
        {"m_nAlpha", "S", nullptr}, {"m_nFlag", "I", nullptr}, {"m_nMaxLength", "I", nullptr}};
    jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
    bool ok = ctor != nullptr;
    for (Field& f : fields)
        if (ok && (f.id = env->GetFieldID(cls, f.name, f.signature)) == nullptr)
            ok = false;
    jobject record = ok ? env->NewObject(cls, ctor) : nullptr;
    jstring text = record != nullptr ? vzNewJavaString(env, info->text != nullptr ? info->text : "")
                                     : nullptr;
    jobject rect = text != nullptr ? vzNewRect(env, info->xmin, info->ymin, info->xmax, info->ymax)
                                   : nullptr;
    int32_t result = -1;
    if (rect != nullptr) {
        env->SetObjectField(record, fields[0].id, text);
        env->SetObjectField(record, fields[1].id, rect);
        // The size of the field's device font; a field drawn with embedded outlines has none.
        const auto* paint = static_cast<const SkPaint*>(info->font);
        env->SetFloatField(record, fields[2].id,
            paint != nullptr ? static_cast<jfloat>(paint->getTextSize()) : 0.0f);
        env->SetShortField(record, fields[3].id, static_cast<jshort>(info->red));
        env->SetShortField(record, fields[4].id, static_cast<jshort>(info->green));
        env->SetShortField(record, fields[5].id, static_cast<jshort>(info->blue));
        env->SetShortField(record, fields[6].id, static_cast<jshort>(info->alpha));
        env->SetIntField(record, fields[7].id, static_cast<jint>(info->inputFlags));
        env->SetIntField(record, fields[8].id, info->maxLength);
        env->CallVoidMethod(host->thiz, vzMethod(kMidShowIME), record);
        (void)env->ExceptionCheck(); // left pending for the native's caller
        result = 1;
    }
    for (jobject local :
        {static_cast<jobject>(rect), static_cast<jobject>(text), record, static_cast<jobject>(cls)})
        if (local != nullptr)
            env->DeleteLocalRef(local);
    return result;
}

void vzHALInputTextEnd(void* user, int32_t) { vzCallVoid(user, kMidHideIME); }

int32_t vzHALInputTextSetSelection(void* user, int32_t start, int32_t end)
{
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || vzMethod(kMidSetSelection) == nullptr)
        return 0;
    env->CallVoidMethod(host->thiz, vzMethod(kMidSetSelection), start, end);
    (void)env->ExceptionCheck();
    return 1; // the Java editor takes every range
}
