// qxregular: ready-made regular expressions for validating user input.
#include "qx/attributes.hpp"
#include "qx/toolkit.hpp"

namespace {

using namespace qx::literals;
using qx::Args;
using qx::Def;

// Each definition is a separate template argument, so the getters share one body yet remain
// distinct functions.
constexpr Def email_def{"def getEmailRegular()"};
constexpr Def username_def{"def getUsernameRegular()"};
constexpr Def password_def{"def getPasswordRegular()"};
constexpr Def phone_def{"def getPhoneRegular()"};

// A getter returns the pattern it was made with: the very same string object
// on every call.
template <const Def& D>
py::object return_pattern(Args<D> a) {
    return py::reinterpret_borrow<py::object>(a.closure());
}

constexpr Def validate_def{"def validate(input_str, pattern)"};
py::object validate(Args<validate_def> a) {
    py::object match =
        qx::call_attr<"fullmatch">(a.global("re"_name), {a["pattern"], a["input_str"]});
    return py::bool_(!match.is_none());
}

qx::Extras getter(std::initializer_list<const char*> doc, const char* pattern) {
    return {.doc = qx::indented_doc(8, doc), .closure = py::str(pattern)};
}

void body(py::module_& module) {
    qx::set_attr<"re">(module, qx::import("re"));
    qx::set_attr<"__all__">(module, py::list(py::make_tuple("InputValidator")));

    qx::ClassBuilder cls(module, "InputValidator");
    cls.set("__doc__",
            qx::indented_doc(4, {"输入验证正则表达式集合", "适用于PyQt5和网页表单的输入验证"}));
    cls.static_method<return_pattern<email_def>>(getter(
        {"获取电子邮件正则表达式", "规则:",
         "- 允许字母、数字、点(.)、下划线(_)、百分号(%)、加号(+)、减号(-)",
         "- @符号前至少1个字符", "- @符号后至少1个点(.)",
         "- 域名部分至少2个字符", "- 支持国际化域名"},
        R"(^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$)"));
    cls.static_method<return_pattern<username_def>>(getter(
        {"获取用户名正则表达式", "规则:", "- 允许4-20个字符",
         "- 允许字母、数字、下划线", "- 必须以字母开头"},
        R"(^[a-zA-Z][a-zA-Z0-9_]{3,19}$)"));
    cls.static_method<return_pattern<password_def>>(
        getter({"获取密码正则表达式", "规则:", "- 至少8个字符", "- 包含至少1个大写字母",
                "- 包含至少1个小写字母", "- 包含至少1个数字", "- 可以包含特殊字符 @$!%*?&"},
               R"(^(?=.*[a-z])(?=.*[A-Z])(?=.*\d)[a-zA-Z\d@$!%*?&]{8,}$)"));
    cls.static_method<return_pattern<phone_def>>(
        getter({"获取手机号正则表达式", "规则:", "- 支持国际号码格式", "- 支持带+或不带+",
                "- 支持带空格或分隔符"},
               R"(^\+?\d{1,3}[-.\s]?\(?\d{1,3}\)?[-.\s]?\d{1,4}[-.\s]?\d{1,4}[-.\s]?\d{1,9}$)"));
    cls.static_method<validate>(
        {.doc = qx::indented_doc(
             8, {"通用验证方法", ":param input_str: 要验证的字符串",
                 ":param pattern: 正则表达式模式", ":return: 匹配返回True，否则False"})});
    qx::set_attr<"InputValidator">(module, cls.build());
}

}  // namespace

QX_MODULE(qxregular, body)
