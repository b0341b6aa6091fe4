package com.zjx.email.jni.eas;

/** A contact as the application's contact store exchanges it with the engine. */
public class ContactSyncData {
    public String ServerId, ParentId;
    public String Anniversary, AssistantTelephoneNumber, Birthday, Body, Business2PhoneNumber;
    public String BusinessAddressCity, BusinessAddressCountry, BusinessAddressPostalCode;
    public String BusinessAddressState, BusinessAddressStreet, BusinessFaxNumber, BusinessPhoneNumber;
    public String CarPhoneNumber, CompanyName, Department, Email1Address, Email2Address, Email3Address;
    public String FileAs, FirstName, Home2PhoneNumber, HomeAddressCity, HomeAddressCountry;
    public String HomeAddressPostalCode, HomeAddressState, HomeAddressStreet, HomeFaxNumber;
    public String HomePhoneNumber, JobTitle, LastName, MiddleName, MobilePhoneNumber;
    public String OtherAddressCity, OtherAddressCountry, OtherAddressPostalCode, OtherAddressState;
    public String OtherAddressStreet, OfficeLocation, PagerNumber, Picture, RadioPhoneNumber;
    public String Suffix, Title, WebPage, YomiFirstName, YomiLastName;
    public String AccountName, CompanyMainPhone, IMAddress, IMAddress2, IMAddress3, ManagerName;
    public String MMS, NickName;
}
