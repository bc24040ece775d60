// qxregular: ready-made regular expressions for validating user input.
#include "qx/toolkit.hpp"

namespace {

// A getter returns the pattern it was made with: the very same string object
// on every call.
py::object return_pattern(qx::Call& call) { return call.closure(); }

py::object validate(qx::Call& call) {
    py::object match = call.global("re").attr("fullmatch")(call[1], call[0]);
    return py::bool_(!match.is_none());
}

const qx::FunctionDef getEmailRegular{"getEmailRegular", "InputValidator.getEmailRegular", {},
                                      return_pattern};
const qx::FunctionDef getUsernameRegular{"getUsernameRegular", "InputValidator.getUsernameRegular",
                                         {}, return_pattern};
const qx::FunctionDef getPasswordRegular{"getPasswordRegular", "InputValidator.getPasswordRegular",
                                         {}, return_pattern};
const qx::FunctionDef getPhoneRegular{"getPhoneRegular", "InputValidator.getPhoneRegular", {},
                                      return_pattern};
const qx::FunctionDef validateDef{"validate", "InputValidator.validate",
                                  {{"input_str"}, {"pattern"}}, validate};

qx::FunctionInit getter(std::initializer_list<const char*> doc, const char* pattern) {
    qx::FunctionInit init;
    init.doc = qx::indented_doc(8, doc);
    init.closure = py::str(pattern);
    return init;
}

void body(py::module_& module) {
    module.attr("re") = qx::import("re");
    module.attr("__all__") = py::list(py::make_tuple("InputValidator"));

    qx::ClassBuilder cls(module, "InputValidator");
    cls.set("__doc__", qx::indented_doc(4, {"输入验证正则表达式集合", "适用于PyQt5和网页表单的输入验证"}));
    cls.static_method(getEmailRegular,
                      getter({"获取电子邮件正则表达式", "规则:",
                              "- 允许字母、数字、点(.)、下划线(_)、百分号(%)、加号(+)、减号(-)",
                              "- @符号前至少1个字符", "- @符号后至少1个点(.)",
                              "- 域名部分至少2个字符", "- 支持国际化域名"},
                             R"(^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$)"));
    cls.static_method(getUsernameRegular,
                      getter({"获取用户名正则表达式", "规则:", "- 允许4-20个字符",
                              "- 允许字母、数字、下划线", "- 必须以字母开头"},
                             R"(^[a-zA-Z][a-zA-Z0-9_]{3,19}$)"));
    cls.static_method(getPasswordRegular,
                      getter({"获取密码正则表达式", "规则:", "- 至少8个字符", "- 包含至少1个大写字母",
                              "- 包含至少1个小写字母", "- 包含至少1个数字",
                              "- 可以包含特殊字符 @$!%*?&"},
                             R"(^(?=.*[a-z])(?=.*[A-Z])(?=.*\d)[a-zA-Z\d@$!%*?&]{8,}$)"));
    cls.static_method(getPhoneRegular,
                      getter({"获取手机号正则表达式", "规则:", "- 支持国际号码格式", "- 支持带+或不带+",
                              "- 支持带空格或分隔符"},
                             R"(^\+?\d{1,3}[-.\s]?\(?\d{1,3}\)?[-.\s]?\d{1,4}[-.\s]?\d{1,4}[-.\s]?\d{1,9}$)"));
    qx::FunctionInit validate_init;
    validate_init.doc = qx::indented_doc(8, {"通用验证方法", ":param input_str: 要验证的字符串",
                                             ":param pattern: 正则表达式模式",
                                             ":return: 匹配返回True，否则False"});
    cls.static_method(validateDef, std::move(validate_init));
    module.attr("InputValidator") = cls.build();
}

}  // namespace

QX_MODULE(qxregular, body)
